#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tl::platform {

// One child program started from an argument vector (never through a shell). The options say
// what its standard streams are, which further descriptors it gets, where it starts, what it
// adds to the caller's environment and whether it leads its own process group. The destructor
// reaps a child that was never waited for (killing it first if the options ask so), so none is
// left behind as a zombie. Move-only; used on one thread.
class ChildProcess {
 public:
  // Where one standard stream of the child goes.
  struct Stream {
    enum class Kind { Inherit, Null, Descriptor, File };
    Kind kind = Kind::Inherit;
    int fd = -1;       // Descriptor: ours, duplicated onto the stream; the caller keeps it
    std::string path;  // File: read for input; for output created or truncated, mode 0600

    static Stream inherit() { return {}; }
    static Stream null() { return {Kind::Null, -1, {}}; }
    static Stream descriptor(int fd) { return {Kind::Descriptor, fd, {}}; }
    static Stream file(std::string path) { return {Kind::File, -1, std::move(path)}; }
  };

  struct Options {
    std::vector<std::string> argv;  // may be empty: the program then starts without arguments
    std::string program;            // the file to run; empty means argv[0]
    bool searchPath = false;        // look a program name without '/' up on PATH
    Stream input, output, error;
    // Further descriptors of ours the child gets, as {ours, the child's number}.
    std::vector<std::pair<int, int>> extraDescriptors;
    bool closeOtherDescriptors = false;  // nothing above the standard streams is inherited
    bool defaultSignals = false;         // empty signal mask, every signal handled by default
    std::string workingFolder;           // empty: the caller's
    // "NAME=value" entries that replace or add to the caller's environment.
    std::vector<std::string> extraEnvironment;
    bool ownProcessGroup = false;  // the child leads a new group; kill() then reaches the group
    bool killOnDestroy = false;    // the destructor sends SIGKILL before it reaps
  };

  struct Outcome {
    enum class Kind { Exited, Signalled, WaitFailed };
    Kind kind = Kind::WaitFailed;
    int exitCode = 0;  // Exited: the status the program passed to exit()
    int signal = 0;    // Signalled: the signal that ended it
    int error = 0;     // WaitFailed: errno of the wait
    int waitStatus = 0;    // the status word as waitpid() reports it, for W* macros
    std::chrono::microseconds cpuTime{0};  // user and system time the child used
  };

  // On failure returns nullopt with errno or the spawn result (which reports a missing or
  // non-executable program) in `error`.
  static std::optional<ChildProcess> start(const Options& options, int& error);

  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  // Ends the child held so far as the destructor would, then takes `other`'s.
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits without a time limit for the program to end. Once only.
  Outcome wait();
  // Waits at most `limit`; nullopt while the program still runs.
  std::optional<Outcome> waitFor(std::chrono::milliseconds limit);
  // Sends `signal` to the child, or to its group if it leads one. No effect once reaped.
  void kill(int signal);
  bool running() const { return mPid > 0; }
  int pid() const { return mPid; }

 private:
  ChildProcess(int pid, bool group, bool killOnDestroy)
      : mPid(pid), mGroup(group), mKillOnDestroy(killOnDestroy) {}
  std::optional<Outcome> reap(bool block);
  void finish();

  int mPid = -1;  // -1 once reaped
  bool mGroup = false;
  bool mKillOnDestroy = false;
};

}  // namespace tl::platform
