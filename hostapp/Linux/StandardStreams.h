#pragma once

#include "UniqueFd.h"

#include <cstddef>
#include <string>

// The host's descriptor-level operations on its standard streams and pipes. Any thread; no state
// beyond the descriptors passed in.
namespace hostapp::platform {

constexpr int kStdinDescriptor = 0;
constexpr int kStdoutDescriptor = 1;

// A duplicate of `fd` that child processes do not inherit; -1 (errno kept) on failure.
int duplicateDescriptor(int fd);

// Points the process's standard output at `path` (created when missing), whose whole content is
// then `firstText`; what the process prints follows it. The returned handle is the capture file
// itself; the process's descriptor 1 is a second reference to it. Invalid (and standard output
// unchanged) when the file cannot be opened or written; `error` then holds errno.
tl::platform::UniqueFd redirectStdoutToFile(const std::string& path, const std::string& firstText,
                                            int& error);
// Points the process's standard output at `fd` again, after flushing what the C and C++ streams
// hold for the old one. False (errno kept) when it fails.
bool restoreStdout(int fd);

// One read() of at most `size` bytes, retried on EINTR: > 0 bytes read, 0 end of input,
// -1 error (errno kept).
long readSome(int fd, char* buffer, std::size_t size);
// Writes all `size` bytes, going on after short writes and EINTR. 0 on success, else errno.
int writeAll(int fd, const char* data, std::size_t size);

// A write to a pipe whose reader has gone then fails with EPIPE instead of ending the process.
void ignoreBrokenPipeSignal();

// Text of an errno value.
std::string errorText(int error);

}  // namespace hostapp::platform
