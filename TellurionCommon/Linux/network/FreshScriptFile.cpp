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
  mFd = ::mkostemp(name.data(), O_CLOEXEC);
  if (mFd < 0) {
    mError = "cannot create " + basePath + ".XXXXXX: " + std::strerror(errno);
    return;
  }
  mPath = name.data();
}

FreshScriptFile::~FreshScriptFile() {
  if (mFd >= 0) ::close(mFd);
  if (!mPath.empty()) ::unlink(mPath.c_str());
}

bool FreshScriptFile::write(const std::string& content) {
  if (mFd < 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(mFd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      mError = std::string("cannot write ") + mPath + ": " + std::strerror(errno);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}
