#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tl::platform {

// One child program started from an argument vector (never through a shell), with its standard
// streams on /dev/null, no other descriptor inherited, default signal handling and the caller's
// environment. The destructor waits for a child that was never waited for, so none is left
// behind as a zombie. Move-only; used on one thread.
class SpawnedProcess {
 public:
  struct Outcome {
    enum class Kind { Exited, Signalled, WaitFailed };
    Kind kind = Kind::WaitFailed;
    int exitCode = 0;  // Exited: the status the program passed to exit()
    int signal = 0;    // Signalled: the signal that ended it
    int error = 0;     // WaitFailed: errno of waitpid
  };

  // Starts argv[0], which must be an absolute path. On failure returns nullopt with errno (or the
  // posix_spawn result, which reports a missing or non-executable program) in `error`.
  static std::optional<SpawnedProcess> spawn(const std::vector<std::string>& argv, int& error);

  ~SpawnedProcess();
  SpawnedProcess(SpawnedProcess&& other) noexcept;
  SpawnedProcess& operator=(SpawnedProcess&& other) = delete;
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;

  // Waits without a time limit for the program to end. Once only.
  Outcome wait();

 private:
  explicit SpawnedProcess(int pid) : mPid(pid) {}
  int mPid = -1;  // -1 once waited for
};

}  // namespace tl::platform
