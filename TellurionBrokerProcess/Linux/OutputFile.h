#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "UniqueFd.h"

namespace broker::platform {

class ExtractionFolder;

// One file being written by the extraction. Opening never follows a symbolic link at any level of
// its path below the extraction folder, so a link planted in the tree cannot redirect an archive
// entry elsewhere.
// Move-only; the destructor closes a file that is still open (without reporting errors: call
// close() to learn whether the data reached the disk).
class OutputFile {
 public:
  // Creates or truncates `relative` below `folder` (mode 0644 before the umask); its folders must
  // exist. On failure (a link at any level included: ELOOP or ENOTDIR) returns false with errno in
  // `errorCode`.
  [[nodiscard]] bool open(const ExtractionFolder& folder, const std::string& relative, int& errorCode);
  // Writes all `size` bytes; false on any failure (including a short write), errno in `errorCode`.
  [[nodiscard]] bool write(const char* data, std::size_t size, int& errorCode);
  // Sets the last-write time (seconds since the epoch); the last-access time stays as it was.
  [[nodiscard]] bool setModificationTime(std::time_t when, int& errorCode);
  // Lets everyone run the file (mode 0755), for programs that the archive marks executable.
  [[nodiscard]] bool makeExecutable(int& errorCode);
  [[nodiscard]] bool close(int& errorCode);
  bool isOpen() const { return mFd.valid(); }

 private:
  tl::platform::UniqueFd mFd;
};

}  // namespace broker::platform
