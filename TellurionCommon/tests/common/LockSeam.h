#pragma once

// A seam of the log file tests, put between the library's code and the system at link time
// (TLCommon_test links with --wrap=fcntl): the lock that marks a log file in use fails as it does
// on a file system without a lock service (an NFS mount whose lock manager is not running
// answers ENOLCK), which no local file system here gives. Nothing changes for any other call.
namespace lockseam {

// The next lock a descriptor takes (F_OFD_SETLK) fails with `error` without reaching the system.
void refuseNextLock(int error);

}  // namespace lockseam
