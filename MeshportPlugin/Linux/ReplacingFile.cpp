#include "ReplacingFile.h"

#include "FileLock.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tl::platform::FileLock;
using tl::platform::UniqueFd;
using tl::platform::retryOnEintr;

// mkostemp's own part of the name: six letters or digits.
constexpr std::size_t kUniqueChars = 6;
// A name is lost only to a removeAbandoned() running between its making and its lock.
constexpr int kMostNames = 16;

bool heldElsewhere(int lockError) { return lockError == EAGAIN || lockError == EACCES; }

bool isOwnName(const std::string& name, const std::string& prefix) {
  return name.size() == prefix.size() + kUniqueChars && name.compare(0, prefix.size(), prefix) == 0 &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes `path` when no writer holds it: the lock taken here keeps any writer out (a writer that
// made it and has not yet locked it finds it taken or gone and makes another), and the name is
// checked, under the lock, to lead still to the file locked.
bool removeIfAbandoned(const std::string& path) {
  // O_RDWR: some file systems lend a write lock only to a descriptor open for writing.
  // O_NONBLOCK: a pipe of that name must not hang the open.
  const UniqueFd fd(retryOnEintr(
      [&] { return ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
  struct stat opened {};
  if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
  int lockError = 0;
  if (!FileLock::lockDescriptor(fd.get(), lockError)) return false;
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || !sameFile(opened, named)) return false;
  return ::unlink(path.c_str()) == 0;
}

}  // namespace

std::unique_ptr<ReplacingFile> ReplacingFile::create(const std::string& path, int& errorCode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    errorCode = EISDIR;
    return nullptr;
  }
  for (int attempt = 0; attempt < kMostNames; ++attempt) {
    std::string name = path + "." + std::string(kUniqueChars, 'X');
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) {
      errorCode = errno;
      return nullptr;
    }
    int lockError = 0;
    // A removeAbandoned() holds it: it removes the name, so it is left to it.
    if (!FileLock::lockDescriptor(fd.get(), lockError) && heldElsewhere(lockError)) continue;
    // Without a lock (the file system has none) no removeAbandoned() can lock it either.
    struct stat own {};
    if (::fstat(fd.get(), &own) != 0) {
      errorCode = errno;
      (void)::unlink(name.c_str());
      return nullptr;
    }
    // A removeAbandoned() removed it before the lock.
    if (own.st_nlink == 0) continue;
    return std::unique_ptr<ReplacingFile>(new ReplacingFile(std::move(fd), path, std::move(name)));
  }
  errorCode = EAGAIN;
  return nullptr;
}

std::vector<std::string> ReplacingFile::removeAbandoned(const std::string& path) {
  const std::filesystem::path target(path);
  const std::string prefix = target.filename().string() + ".";
  std::vector<std::string> removed;
  std::error_code error;
  for (std::filesystem::directory_iterator it(target.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (isOwnName(name, prefix) && removeIfAbandoned(it->path().string())) removed.push_back(it->path().string());
  }
  return removed;
}

ReplacingFile::ReplacingFile(UniqueFd fd, std::string path, std::string ownPath)
    : mFd(std::move(fd)), mPath(std::move(path)), mOwnPath(std::move(ownPath)) {}

ReplacingFile::~ReplacingFile() {
  // Removed while the descriptor, and with it the lock, is still held.
  if (!mEnded) (void)::unlink(mOwnPath.c_str());
}

bool ReplacingFile::commit(int& errorCode) {
  // The lock belongs to the open file, not to a descriptor: a second descriptor of it keeps the
  // lock past the close below, through the rename, so that no removeAbandoned() takes the file
  // between the two.
  const UniqueFd lock(retryOnEintr([&] { return ::fcntl(mFd.get(), F_DUPFD_CLOEXEC, 0); }));
  // close() is not retried (UniqueFd's rule): its failure is a write that did not reach the file.
  const bool whole = lock.valid() && ::close(mFd.release()) == 0;
  if (!whole || ::rename(mOwnPath.c_str(), mPath.c_str()) != 0) {
    errorCode = errno;
    (void)::unlink(mOwnPath.c_str());
    mEnded = true;
    return false;
  }
  mEnded = true;
  return true;
}
