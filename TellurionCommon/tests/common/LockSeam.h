#pragma once

// A seam of the log file tests and the download file's tests, put between the library's code and
// the system at link time (TLCommon_test and ReplacingFile_test link with --wrap=fcntl): the lock
// that marks a file in use fails as it does on a file system without a lock service (an NFS mount
// whose lock manager is not running answers ENOLCK), which no local file system here gives; or a
// step runs just before the lock, as another process would between a file's making and its lock.
// Nothing changes for any other call.
#include <functional>

namespace lockseam {

// The next lock a descriptor takes (F_OFD_SETLK) fails with `error` without reaching the system.
void refuseNextLock(int error);

// The next lock a descriptor takes (F_OFD_SETLK) first runs `step` with that descriptor; the step
// may itself take locks, which it does not see again.
void runBeforeNextLock(std::function<void(int fd)> step);

}  // namespace lockseam
