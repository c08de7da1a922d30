#include "PacScriptEvaluator.h"

#include "DefaultRouteAddress.h"

#include <boost/algorithm/string/trim.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

extern char** environ;

namespace {
// An answer is one short line; anything longer is not a PAC answer and is cut.
constexpr size_t kMaxOutputBytes = 64u << 10;

class Fd {
 public:
  explicit Fd(int fd = -1) : mFd(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return mFd; }
  void reset(int fd = -1) {
    if (mFd >= 0) ::close(mFd);
    mFd = fd;
  }

 private:
  int mFd;
};

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&mActions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&mActions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &mActions; }

 private:
  posix_spawn_file_actions_t mActions;
};

bool makePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return true;
}

std::mutex& evaluationGate() {
  static std::mutex gate;
  return gate;
}
}  // namespace

PacEvaluation evaluatePacFile(const std::string& scriptPath, const std::string& url,
                              const std::string& host, std::chrono::milliseconds limit) {
  std::lock_guard<std::mutex> serialised(evaluationGate());
  PacEvaluation result;
  Fd outRead, outWrite, errRead, errWrite;
  if (!makePipe(outRead, outWrite) || !makePipe(errRead, errWrite)) {
    result.error = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), outWrite.get(), 1);
  posix_spawn_file_actions_adddup2(actions.get(), errWrite.get(), 2);
  // The arguments go to the program as they are; no shell ever sees them.
  std::vector<std::string> args{kPacEngineProgram, "-p", scriptPath, "-u", url, "-h", host};
  // pacparser's own myIpAddress() resolves the machine's name, which Debian maps to a loopback
  // address; a script that tells networks apart by it wants the address the machine goes out on.
  const std::string ownAddress = defaultRouteAddress();
  if (!ownAddress.empty()) {
    args.push_back("-c");
    args.push_back(ownAddress);
  }
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawnError =
      posix_spawn(&pid, kPacEngineProgram, actions.get(), nullptr, argv.data(), environ);
  outWrite.reset();
  errWrite.reset();
  if (spawnError != 0) {
    result.error = std::string("cannot start ") + kPacEngineProgram + ": " + std::strerror(spawnError);
    return result;
  }

  std::string out, err;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timedOut = false;
  while (outRead.get() >= 0 || errRead.get() >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    Fd* ends[2] = {&outRead, &errRead};
    std::string* sinks[2] = {&out, &err};
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        if (sinks[i]->size() < kMaxOutputBytes)
          sinks[i]->append(buffer, std::min<size_t>(n, kMaxOutputBytes - sinks[i]->size()));
      } else if (n == 0 || errno != EINTR) {
        ends[i]->reset();
      }
    }
  }
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  boost::algorithm::trim(out);
  boost::algorithm::trim(err);
  if (timedOut) {
    result.error = "the proxy script did not answer within " + std::to_string(limit.count()) + " ms";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.error = err.empty() ? "the proxy script engine failed" : err;
  } else {
    result.ok = true;
    result.answer = out;
  }
  return result;
}
