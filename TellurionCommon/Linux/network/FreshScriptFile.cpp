/*
 * Creates a uniquely named file from basePath with mkostemp and owns both its descriptor and its
 * name. write pushes the whole content through that descriptor, and the destructor closes it and
 * removes the file.
 */
#include "FreshScriptFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

FreshScriptFile::FreshScriptFile(const std::string& basePath) {
  std::vector<char> name(basePath.begin(), basePath.end());
  for (char c : std::string(".XXXXXX")) name.push_back(c);
  name.push_back('\0');
  // mkostemp replaces the six X's in place, so name must be a writable, NUL-terminated copy.
  // O_CLOEXEC keeps the descriptor out of spawned children.
  mFd.reset(::mkostemp(name.data(), O_CLOEXEC));
  if (!mFd.valid()) {
    mError = "cannot create " + basePath + ".XXXXXX: " + std::strerror(errno);
    return;
  }
  // mPath is set only on success, so valid() and the destructor's unlink both depend on it.
  mPath = name.data();
}

FreshScriptFile::~FreshScriptFile() {
  mFd.reset();
  if (!mPath.empty()) ::unlink(mPath.c_str());
}

bool FreshScriptFile::write(const std::string& content) {
  if (!mFd.valid()) return false;
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop continues from done, e.g. 10000 bytes
  // written as 8192 then 1808.
  while (done < content.size()) {
    const ssize_t n = tl::platform::retryOnEintr(
        [&] { return ::write(mFd.get(), content.data() + done, content.size() - done); });
    if (n <= 0) {
      mError = std::string("cannot write ") + mPath + ": " + std::strerror(errno);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}
