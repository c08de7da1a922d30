#include "ReplacingFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::unique_ptr<ReplacingFile> ReplacingFile::create(const std::string& path, int& errorCode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    errorCode = EISDIR;
    return nullptr;
  }
  const std::string pattern = path + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  tl::platform::UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid()) {
    errorCode = errno;
    return nullptr;
  }
  return std::unique_ptr<ReplacingFile>(new ReplacingFile(std::move(fd), path, std::string(name.data())));
}

ReplacingFile::ReplacingFile(tl::platform::UniqueFd fd, std::string path, std::string ownPath)
    : mFd(std::move(fd)), mPath(std::move(path)), mOwnPath(std::move(ownPath)) {}

ReplacingFile::~ReplacingFile() {
  if (!mCommitted) (void)::unlink(mOwnPath.c_str());
}

bool ReplacingFile::commit(int& errorCode) {
  // close() is not retried (UniqueFd's rule): its failure is a write that did not reach the file.
  if (::close(mFd.release()) != 0 || ::rename(mOwnPath.c_str(), mPath.c_str()) != 0) {
    errorCode = errno;
    return false;
  }
  mCommitted = true;
  return true;
}
