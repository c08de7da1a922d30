#pragma once

#include <cstdint>
#include <string>

#include <sys/stat.h>

namespace tltest {

// What the disk holds for the file at `path`: its bytes and any room allocated past its end.
inline uint64_t allocatedBytes(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_blocks) * 512 : 0;
}

}  // namespace tltest
