#pragma once

#include <cstddef>
#include <string>

namespace tlupdate::platform {

// Reads the whole of the regular file at `path`, at most `limit` bytes, opened without following
// a link in its last level and without waiting on a pipe or device of that name. False with
// errno in `errorCode` when it cannot be opened or read, ELOOP for a link, EINVAL for anything
// but a regular file and EFBIG for a larger file. Any thread.
[[nodiscard]] bool readRegularFile(const std::string& path, std::size_t limit, std::string& bytes,
                                   int& errorCode);

}  // namespace tlupdate::platform
