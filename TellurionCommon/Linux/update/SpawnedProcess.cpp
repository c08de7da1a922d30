/*
 * Starts a child with posix_spawn and reaps it with waitpid. spawn() builds a null-terminated
 * pointer array over the caller's strings, file actions that put /dev/null on descriptors 0 to 2
 * and close every higher one, and attributes that clear the signal mask and reset every handler to
 * its default. The resulting pid is owned by one SpawnedProcess, moved out of the optional, and
 * cleared by wait(), which the destructor calls when nobody did.
 */
#include "SpawnedProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <utility>

extern char** environ;

namespace tl::platform {
namespace {

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

}  // namespace

std::optional<SpawnedProcess> SpawnedProcess::spawn(const std::vector<std::string>& argv,
                                                    int& error) {
  // posix_spawn takes the path as given, so only an absolute one is accepted; anything else is
  // refused as ENOENT.
  if (argv.empty() || argv.front().empty() || argv.front().front() != '/') {
    error = ENOENT;
    return std::nullopt;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow argv's strings, which outlive the spawn call.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // The programs get no standard streams of ours and no other descriptor, so a browser's pipes
  // and sockets never leak into them.
  FileActions files;
  if ((error = posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0)) != 0 ||
      (error = posix_spawn_file_actions_addopen(&files.actions, 1, "/dev/null", O_WRONLY, 0)) != 0 ||
      (error = posix_spawn_file_actions_adddup2(&files.actions, 1, 2)) != 0 ||
      (error = posix_spawn_file_actions_addclosefrom_np(&files.actions, 3)) != 0) {
    return std::nullopt;
  }
  // The host process may block or ignore signals for its own reasons; the child starts clean.
  SpawnAttributes attributes;
  sigset_t noSignals;
  sigset_t allSignals;
  sigemptyset(&noSignals);
  sigfillset(&allSignals);
  posix_spawnattr_setsigmask(&attributes.attributes, &noSignals);
  posix_spawnattr_setsigdefault(&attributes.attributes, &allSignals);
  posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  error = posix_spawn(&pid, args[0], &files.actions, &attributes.attributes, args.data(), environ);
  if (error != 0) return std::nullopt;
  return SpawnedProcess(pid);
}

SpawnedProcess::~SpawnedProcess() {
  // A moved-from object holds -1 and waits for nothing.
  if (mPid > 0) wait();
}

SpawnedProcess::SpawnedProcess(SpawnedProcess&& other) noexcept
    : mPid(std::exchange(other.mPid, -1)) {}

SpawnedProcess::Outcome SpawnedProcess::wait() {
  Outcome outcome;
  if (mPid <= 0) {
    outcome.error = ECHILD;
    return outcome;
  }
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(mPid, &status, 0);
  } while (result < 0 && errno == EINTR);
  // The pid is cleared even when waitpid failed, so a second wait() reports ECHILD and the
  // destructor does not wait again.
  mPid = -1;
  if (result < 0) {
    outcome.error = errno;
  } else if (WIFEXITED(status)) {
    outcome.kind = Outcome::Kind::Exited;
    outcome.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.kind = Outcome::Kind::Signalled;
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace tl::platform
