#pragma once

// A seam of the log file tests, put between the library's code and the system at link time
// (TLCommon_test links with --wrap=write): it holds a write() at the moment a thread has passed
// every check of its own and is about to reach the system, or has its result in hand, moments
// that real threads give only by chance, or runs a step on the writing thread at the first of
// those moments, as a signal handler would. Nothing changes for a write that no test named.
//
// It also makes fallocate() refuse room with an errno of the test's choosing (TLCommon_test links
// with --wrap=fallocate), as a file system, a seccomp filter or a failing disk may.

#include <functional>
#include <optional>
#include <string>

namespace writeseam {

// The next write() whose piece holds `marker` waits before it reaches the system until
// releaseHeldWrite(). Also forgets the last watched result.
void holdWriteOf(const std::string& marker);
// Whether the held write waits now.
bool writeIsHeld();
void releaseHeldWrite();
// As holdWriteOf(), but the write waits after the system took its piece, with its result.
void holdAfterWriteOf(const std::string& marker);

// The next write() whose piece holds `marker` runs `step` on its own thread before it reaches
// the system, as a signal handler that interrupted the thread there would.
void runInsideWriteOf(const std::string& marker, std::function<void()> step);

// From now on, remembers what the last write() whose piece holds `marker` returned.
void watchWriteOf(const std::string& marker);
// What that write returned; nothing while none has returned.
std::optional<long> watchedResult();

// From now on, every fallocate() fails with `error` without reaching the system; 0 lets them
// through again.
void refuseRoom(int error);

}  // namespace writeseam
