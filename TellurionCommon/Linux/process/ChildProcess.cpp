/*
 * Starts a program with posix_spawn or posix_spawnp and owns its process id until it is reaped.
 * start turns Options into spawn file actions (standard streams, extra descriptors, closing the
 * rest, working folder) and attributes (signal state, process group), builds the argument and
 * environment arrays, and spawns. The resulting object can signal the child and wait for it,
 * either blocking or with a deadline. reap is the one place that calls wait4, clears mPid and
 * fills Outcome. finish, used by the destructor and by move assignment, kills the child if asked
 * and then waits for it.
 */
#include "ChildProcess.h"

#include "UniqueFd.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

// The process's own environment array, passed on unchanged when no extra variables are given.
extern char** environ;

namespace tl::platform {
namespace {

// How often waitFor() looks whether the child has ended.
constexpr std::chrono::milliseconds kWaitPollInterval{5};

// These wrappers pair init with destroy for the spawn objects, so every early return in start
// frees them.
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

int addStream(posix_spawn_file_actions_t* actions, const ChildProcess::Stream& stream, int childFd) {
  using Kind = ChildProcess::Stream::Kind;
  // Only descriptor 0 is opened for reading; descriptors 1 and 2 are opened for writing.
  const bool reading = childFd == 0;
  switch (stream.kind) {
    case Kind::Inherit:
      return 0;
    case Kind::Null:
      return posix_spawn_file_actions_addopen(actions, childFd, "/dev/null",
                                              reading ? O_RDONLY : O_WRONLY, 0);
    case Kind::Descriptor:
      return posix_spawn_file_actions_adddup2(actions, stream.fd, childFd);
    case Kind::File:
      return posix_spawn_file_actions_addopen(
          actions, childFd, stream.path.c_str(),
          reading ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  // Reached only for a kind outside the enum; EINVAL makes start fail as a spawn error would.
  return EINVAL;
}

// An entry without '=' counts entirely as its own name.
std::string variableName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The caller's environment without the variables `extra` sets, then `extra`.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    // Example: with HOME=/h and LANG=en in environ and extra {"LANG=C"}, the result is {"HOME=/h",
    // "LANG=C"}.
    for (const std::string& added : extra) replaced = replaced || variableName(added) == variableName(entry);
    if (!replaced) merged.push_back(entry);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

// The pointers point into strings, which must outlive the returned array and keep their size. The
// trailing nullptr ends the array, as exec requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

std::optional<ChildProcess> ChildProcess::start(const Options& options, int& error) {
  // An empty program falls back to argv[0]; when both are empty there is nothing to run and ENOENT
  // is reported.
  std::string program = options.program.empty() && !options.argv.empty() ? options.argv.front()
                                                                          : options.program;
  if (program.empty()) {
    error = ENOENT;
    return std::nullopt;
  }
  FileActions files;
  const int streamFds[3] = {0, 1, 2};
  const Stream* streams[3] = {&options.input, &options.output, &options.error};
  // Streams 0, 1 and 2 are set up in order, and the error code of any failing action is returned
  // through error.
  for (int i = 0; i < 3; ++i) {
    if ((error = addStream(&files.actions, *streams[i], streamFds[i])) != 0) return std::nullopt;
  }
  for (const auto& [ours, theirs] : options.extraDescriptors) {
    if ((error = posix_spawn_file_actions_adddup2(&files.actions, ours, theirs)) != 0) return std::nullopt;
  }
  if (options.closeOtherDescriptors &&
      (error = posix_spawn_file_actions_addclosefrom_np(&files.actions, 3)) != 0) {
    return std::nullopt;
  }
  if (!options.workingFolder.empty() &&
      (error = posix_spawn_file_actions_addchdir_np(&files.actions, options.workingFolder.c_str())) != 0) {
    return std::nullopt;
  }

  SpawnAttributes attributes;
  short flags = 0;
  if (options.defaultSignals) {
    // The caller may block or ignore signals for its own reasons; the child starts clean.
    sigset_t noSignals;
    sigset_t allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    posix_spawnattr_setsigmask(&attributes.attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes.attributes, &allSignals);
    flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  }
  if (options.ownProcessGroup) {
    // Group 0 makes the child's own pid its group id, which lets kill() signal the whole group
    // through -pid.
    posix_spawnattr_setpgroup(&attributes.attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes.attributes, flags);

  // argv is copied because pointers() needs writable strings and options is const.
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv = pointers(args);
  std::vector<std::string> environment;
  std::vector<char*> envp;
  // Without extra variables the child gets environ itself. Otherwise envp points into environment,
  // which lives until the spawn returns.
  char** env = environ;
  if (!options.extraEnvironment.empty()) {
    environment = mergedEnvironment(options.extraEnvironment);
    envp = pointers(environment);
    env = envp.data();
  }
  pid_t pid = -1;
  // The posix_spawn functions return an error number instead of setting errno, so error passes it
  // straight back.
  error = options.searchPath
              ? posix_spawnp(&pid, program.c_str(), &files.actions, &attributes.attributes, argv.data(), env)
              : posix_spawn(&pid, program.c_str(), &files.actions, &attributes.attributes, argv.data(), env);
  if (error != 0) return std::nullopt;
  return ChildProcess(pid, options.ownProcessGroup, options.killOnDestroy);
}

ChildProcess::~ChildProcess() { finish(); }

void ChildProcess::finish() {
  // There is nothing to do for a moved-from or already reaped child.
  if (mPid <= 0) return;
  if (mKillOnDestroy) kill(SIGKILL);
  wait();
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The current child is ended first so that its pid is not lost before it is reaped.
    finish();
    mPid = std::exchange(other.mPid, -1);
    mGroup = other.mGroup;
    mKillOnDestroy = other.mKillOnDestroy;
  }
  return *this;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : mPid(std::exchange(other.mPid, -1)), mGroup(other.mGroup), mKillOnDestroy(other.mKillOnDestroy) {}

void ChildProcess::kill(int signal) {
  // A negative pid addresses the whole process group the child leads.
  if (mPid > 0) ::kill(mGroup ? -mPid : mPid, signal);
}

ChildProcess::Outcome ChildProcess::wait() {
  std::optional<Outcome> outcome = reap(true);
  // A blocking reap always returns a value; the empty Outcome fallback would have kind WaitFailed.
  return outcome ? *outcome : Outcome{};
}

std::optional<ChildProcess::Outcome> ChildProcess::waitFor(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (std::optional<Outcome> outcome = reap(false)) return outcome;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Polls every 5 ms, so a 12 ms limit checks at about 0, 5, 10 and 15 ms, and the wait can
    // overrun by up to one interval.
    std::this_thread::sleep_for(kWaitPollInterval);
  }
}

std::optional<ChildProcess::Outcome> ChildProcess::reap(bool block) {
  Outcome outcome;
  if (mPid <= 0) {
    outcome.error = ECHILD;
    return outcome;
  }
  int status = 0;
  struct rusage usage {};
  const pid_t result = retryOnEintr([&] { return ::wait4(mPid, &status, block ? 0 : WNOHANG, &usage); });
  // A result of 0 comes only with WNOHANG: the child is still running and mPid is kept.
  if (result == 0) return std::nullopt;
  // mPid is cleared even when wait4 fails, so a later reap reports ECHILD instead of waiting
  // again.
  mPid = -1;
  if (result < 0) {
    outcome.error = errno;
    return outcome;
  }
  outcome.waitStatus = status;
  // Seconds and microseconds are added separately: 1 s 500000 µs of user time plus 0 s 700000 µs
  // of system time gives 2.2 s.
  outcome.cpuTime = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  // A status that is neither exited nor signalled leaves kind at its default.
  if (WIFEXITED(status)) {
    outcome.kind = Outcome::Kind::Exited;
    outcome.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.kind = Outcome::Kind::Signalled;
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace tl::platform
