/*
 * Works on folders through open descriptors rather than paths: each step is taken relative to a
 * folder descriptor with the *at() calls, and every folder open except openFollowing refuses a
 * final symbolic link. openPath walks a relative path one level at a time from a duplicate of the
 * parent, optionally making missing levels. removeAll deletes a tree depth first through removeIn,
 * which lists each folder with listFolder and counts an entry that vanished meanwhile as removed.
 * openRegularFile opens a path only if it names a regular file, and copyFileFrom uses it before
 * copying the bytes into a new file.
 */
#include "OpenFolder.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tl::platform {
namespace {

// O_NOFOLLOW makes the open fail when the last component is a symbolic link, and O_DIRECTORY makes
// it fail on anything but a folder.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// One sendfile() call's share of a copy: large enough that a version's files take few calls.
constexpr std::size_t kCopyPieceBytes = std::size_t{1} << 30;

// Lets the unique_ptr close the DIR, and with it the duplicated descriptor, on every return path.
struct CloseDirectory {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, CloseDirectory>;

// On a readdir() failure it returns false with errorCode set, and `names` may hold part of the
// listing.
bool listFolder(int fd, std::vector<std::string>& names, int& errorCode) {
  // The listing gets a descriptor of its own: closedir() closes it.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    errorCode = errno;
    return false;
  }
  Directory directory(::fdopendir(copy));
  if (!directory) {
    errorCode = errno;
    ::close(copy);
    return false;
  }
  // The copy shares the original's position, which an earlier listing left at the end.
  ::rewinddir(directory.get());
  names.clear();
  // readdir() returns null both at the end and on an error, so only a nonzero errno tells them
  // apart; it is cleared before each call.
  errno = 0;
  while (const dirent* entry = ::readdir(directory.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  if (errno != 0) {
    errorCode = errno;
    return false;
  }
  return true;
}

// Counts each entry it unlinks in `removed`, including `name` itself: a folder holding one file
// adds 2. A missing `name` is success that adds nothing.
bool removeIn(int parent, const std::string& name, int& errorCode, std::uintmax_t& removed) {
  struct stat status {};
  if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    errorCode = errno;
    return false;
  }
  // The lstat-style look reports a link to a folder as a link, so it is unlinked as such and never
  // descended.
  if (S_ISDIR(status.st_mode)) {
    UniqueFd folder(::openat(parent, name.c_str(), kFolderFlags));
    if (!folder.valid()) {
      errorCode = errno;
      // Another remover took it between the look and the open: removed all the same.
      return errorCode == ENOENT;
    }
    std::vector<std::string> names;
    if (!listFolder(folder.get(), names, errorCode)) return false;
    for (const std::string& inner : names) {
      if (!removeIn(folder.get(), inner, errorCode, removed)) return false;
    }
  }
  // A folder is unlinked only after its entries are gone, with AT_REMOVEDIR; ENOENT here means
  // someone else removed it, which returns true without counting it.
  if (::unlinkat(parent, name.c_str(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    errorCode = errno;
    return errorCode == ENOENT;
  }
  ++removed;
  return true;
}

}  // namespace

// O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the type is then checked with
// fstat() on the opened descriptor, so it describes the very file that was opened.
UniqueFd openRegularFile(const std::string& path, LastLink link, int& errorCode, std::uint64_t* size) {
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (link == LastLink::Refuse ? O_NOFOLLOW : 0);
  UniqueFd fd(retryOnEintr([&] { return ::open(path.c_str(), flags); }));
  struct stat status {};
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0) {
    // Only what is no regular file refuses its open so: a socket, a device without its driver.
    errorCode = errno == ENXIO ? EINVAL : errno;
    return UniqueFd();
  }
  if (!S_ISREG(status.st_mode)) {
    errorCode = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    return UniqueFd();
  }
  if (size != nullptr) *size = static_cast<std::uint64_t>(status.st_size);
  return fd;
}

// EINVAL is the code openRegularFile gives for anything that is no regular file; any other code
// gets its system message.
std::string regularFileFailure(int errorCode) {
  return errorCode == EINVAL ? "not a regular file" : std::strerror(errorCode);
}

bool OpenFolder::open(const std::string& path, int& errorCode) {
  return adopt(::open(path.c_str(), kFolderFlags), errorCode);
}

bool OpenFolder::openIn(const OpenFolder& parent, const std::string& name, int& errorCode) {
  return adopt(::openat(parent.descriptor(), name.c_str(), kFolderFlags), errorCode);
}

// Takes over a descriptor just returned by open() or openat(); when it is negative, errno still
// holds that call's error.
bool OpenFolder::adopt(int fd, int& errorCode) {
  if (fd < 0) {
    errorCode = errno;
    return false;
  }
  mFd.reset(fd);
  return true;
}

// Empty levels and "." are skipped, so "a//./b" opens a then b, while ".." is opened as it stands.
// On failure the object keeps its earlier descriptor; an empty `relative` yields a duplicate of
// the parent.
bool OpenFolder::openPath(const OpenFolder& parent, const std::string& relative, int& errorCode, bool makeMissing) {
  UniqueFd current(::fcntl(parent.descriptor(), F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) {
    errorCode = errno;
    return false;
  }
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string level = relative.substr(start, end - start);
    start = end + 1;
    if (level.empty() || level == ".") continue;
    // A level made here may be swapped before it is opened: the opening below refuses a link then.
    if (makeMissing && ::mkdirat(current.get(), level.c_str(), 0755) != 0 && errno != EEXIST) {
      errorCode = errno;
      return false;
    }
    UniqueFd next(retryOnEintr([&] { return ::openat(current.get(), level.c_str(), kFolderFlags); }));
    if (!next.valid()) {
      errorCode = errno;
      return false;
    }
    current = std::move(next);
  }
  mFd = std::move(current);
  return true;
}

bool OpenFolder::openFollowing(const std::string& path, int& errorCode) {
  return adopt(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), errorCode);
}

// The path names the folder only while this object keeps its descriptor open.
std::string OpenFolder::pathThrough() const { return "/proc/self/fd/" + std::to_string(mFd.get()); }

OpenFolder::Kind OpenFolder::kindOf(const std::string& name) const {
  struct stat status {};
  if (::fstatat(mFd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Kind::Missing : Kind::Other;
  }
  if (S_ISDIR(status.st_mode)) return Kind::Folder;
  return S_ISREG(status.st_mode) ? Kind::File : Kind::Other;
}

// True only when `name`, not followed if a link, is the same file (device and inode) as the open
// `descriptor`.
bool OpenFolder::holds(const std::string& name, int descriptor) const {
  struct stat there {};
  struct stat held {};
  return ::fstatat(mFd.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(descriptor, &held) == 0 &&
         there.st_dev == held.st_dev && there.st_ino == held.st_ino;
}

bool OpenFolder::makeFolder(const std::string& name, int& errorCode) const {
  if (::mkdirat(mFd.get(), name.c_str(), 0755) == 0) return true;
  errorCode = errno;
  return false;
}

bool OpenFolder::list(std::vector<std::string>& names, int& errorCode) const {
  return listFolder(mFd.get(), names, errorCode);
}

bool OpenFolder::remove(const std::string& name, int& errorCode) const {
  if (::unlinkat(mFd.get(), name.c_str(), 0) == 0) return true;
  // unlinkat() without a flag answers EISDIR for a folder: it goes as a folder.
  if (errno == EISDIR && ::unlinkat(mFd.get(), name.c_str(), AT_REMOVEDIR) == 0) return true;
  errorCode = errno;
  return false;
}

bool OpenFolder::removeAll(const std::string& name, int& errorCode, std::uintmax_t* removed) const {
  std::uintmax_t count = 0;
  const bool done = removeIn(mFd.get(), name, errorCode, count);
  if (removed != nullptr) *removed = count;
  return done;
}

// The target gets the source's permission bits, setuid, setgid and sticky included; O_EXCL makes
// the copy fail when `name` already exists.
bool OpenFolder::copyFileFrom(const std::string& sourcePath, const std::string& name, int& errorCode) const {
  UniqueFd source = openRegularFile(sourcePath, LastLink::Refuse, errorCode);
  struct stat status {};
  if (!source.valid()) return false;
  if (::fstat(source.get(), &status) != 0) {
    errorCode = errno;
    return false;
  }
  const mode_t mode = status.st_mode & 07777;
  UniqueFd target(
      ::openat(mFd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!target.valid()) {
    errorCode = errno;
    return false;
  }
  // With a null offset sendfile() advances the source's own position, so each call continues where
  // the last stopped, at most 1 GiB each, until it returns 0 at the end. A failure leaves the
  // partly written target in place.
  for (;;) {
    const ssize_t sent =
        retryOnEintr([&] { return ::sendfile(target.get(), source.get(), nullptr, kCopyPieceBytes); });
    if (sent < 0) {
      errorCode = errno;
      return false;
    }
    if (sent == 0) break;
  }
  // The mode given to openat() passed through the process's umask.
  if (::fchmod(target.get(), mode) != 0) {
    errorCode = errno;
    return false;
  }
  return true;
}

// Copies the link's target text rather than the file it points to; readlink() writes no
// terminating NUL, so the string is cut to `length`.
bool OpenFolder::copyLinkFrom(const std::string& sourcePath, const std::string& name, int& errorCode) const {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlink(sourcePath.c_str(), target.data(), target.size());
  if (length < 0) {
    errorCode = errno;
    return false;
  }
  target.resize(static_cast<std::size_t>(length));
  if (::symlinkat(target.c_str(), mFd.get(), name.c_str()) != 0) {
    errorCode = errno;
    return false;
  }
  return true;
}

}  // namespace tl::platform
