#pragma once

#include "OpenFolder.h"

#include <cstddef>
#include <string>

namespace tlupdate::platform {

// Reads the whole of the regular file at `path`, at most `limit` bytes, opened by
// tl::platform::openRegularFile() (with `link` for a link in its last level): a pipe or device of
// that name is refused at once, never waited on. False with errno in `errorCode` when it cannot be
// opened or read: as openRegularFile() answers (ELOOP for a link refused, EINVAL for anything but
// a regular file), EFBIG for a larger file. Any thread.
[[nodiscard]] bool readRegularFile(const std::string& path, std::size_t limit, std::string& bytes,
                                   int& errorCode,
                                   tl::platform::LastLink link = tl::platform::LastLink::Refuse);

}  // namespace tlupdate::platform
