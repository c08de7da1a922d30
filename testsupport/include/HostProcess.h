#pragma once

#include "ChildProcess.h"
#include "UniqueFd.h"

#include <optional>
#include <string>
#include <vector>

// A native-messaging host started as a browser starts it: standard input and output are pipes
// to this process, and its per-user folders point at `xdgDir`. The destructor kills a host that
// is still running and reaps it.
namespace hosttest {

std::string frame(const std::string& body);

class HostProcess {
 public:
  // Starts `program` with argument 0 `argv0` (the path the host believes it was started from);
  // an empty `argv0` starts it without any argument.
  // `runtimeDir` replaces `xdgDir` as XDG_RUNTIME_DIR when given; `extraEnvironment` adds entries.
  HostProcess(const std::string& program, const std::string& argv0, const std::string& xdgDir,
              const std::string& runtimeDir = "", const std::vector<std::string>& extraEnvironment = {});
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Writes bytes to the host's standard input; false when the pipe is closed.
  bool writeRaw(const std::string& bytes);
  bool send(const std::string& body) { return writeRaw(frame(body)); }
  void closeInput();
  void closeOutput();
  // The next framed message, or nothing when the output ended or `timeoutMs` passed first.
  std::optional<std::string> readFrame(int timeoutMs = 10000);
  // True when the output reaches its end (nothing more) within `timeoutMs`.
  bool outputEnds(int timeoutMs = 10000);
  // The exit status (WEXITSTATUS, or 128 + signal), or -1 when it did not end within `timeoutMs`.
  int waitExit(int timeoutMs = 10000);
  int pid() const { return mPid; }

 private:
  bool readExact(char* buffer, std::size_t size, int timeoutMs);

  std::optional<tl::platform::ChildProcess> mHost;  // killed and reaped on destruction
  int mPid = -1;
  tl::platform::UniqueFd mIn;
  tl::platform::UniqueFd mOut;
};

// A folder tree `<base>/<version>/host/bin/` with a link named KVTAHostApp to `program`; returns
// the link's path, whose version (two levels above its folder) is `version`.
std::string linkHostInVersionFolder(const std::string& program, const std::string& base,
                                    const std::string& version);
// Every file under `dir`, concatenated (to look for texts in logs).
std::string readAllFiles(const std::string& dir);
std::vector<std::string> listFiles(const std::string& dir, const std::string& suffix);

}  // namespace hosttest
