#pragma once

#include "UniqueFd.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tl::platform {

// How openRegularFile() treats a link in the last level of its path.
enum class LastLink { Follow, Refuse };

// Opens the regular file `path` for reading, the one way the update's files are opened where they
// are read (the archive, its signature, the update key, each file of the running version that a
// compatible update copies): without waiting (O_NONBLOCK), so that a FIFO or a device of that
// name answers at once instead of waiting for a writer, and then checked to be a regular file.
// An invalid descriptor with errno in `errorCode` on failure: ELOOP for a link refused, EISDIR
// for a folder, EINVAL for anything else that is no regular file (a FIFO, a socket, a device;
// a socket or a device without its driver, whose open answers ENXIO, included);
// regularFileFailure() says which in words. `size` (when given) receives the file's size at the
// open. Any thread.
[[nodiscard]] UniqueFd openRegularFile(const std::string& path, LastLink link, int& errorCode,
                                       std::uint64_t* size = nullptr);
// The text for a failure `errorCode` of openRegularFile(): "not a regular file" for what it
// refused as such, the system's text for the rest.
[[nodiscard]] std::string regularFileFailure(int errorCode);

// A folder held open by its descriptor. Every name given to its calls is one level inside it and
// is never followed as a link: a folder swapped for a link after it was opened, or a link put in
// place of an item inside it, cannot lead the work (the broker's installation, the stale clean-up,
// the in-use lock) anywhere else. Move-only; the folder is closed with the object. One thread per
// object; separate objects on one folder may be used from several threads.
class OpenFolder {
 public:
  enum class Kind { Missing, Folder, File, Other };  // File: a regular file; Other: a link, ...

  // Opens the folder `path`, not following a link in its last level; false with errno in
  // `errorCode` otherwise.
  [[nodiscard]] bool open(const std::string& path, int& errorCode);
  // Opens the folder `name` inside `parent`; a link there is refused (ELOOP or ENOTDIR).
  [[nodiscard]] bool openIn(const OpenFolder& parent, const std::string& name, int& errorCode);
  // Opens the folders of `relative` ("a/b/c") level by level from `parent`, each as openIn() does;
  // with `makeMissing`, a missing level is made first (0755). A link or a file at any level ends
  // the walk (ELOOP or ENOTDIR), so nothing is ever made or opened beyond it; an empty `relative`
  // opens `parent` itself.
  [[nodiscard]] bool openPath(const OpenFolder& parent, const std::string& relative, int& errorCode,
                              bool makeMissing = false);
  // Opens the folder `path`, following links on the way and in its last level: for a folder that
  // its users name by a path of their own (a running program's version folder).
  [[nodiscard]] bool openFollowing(const std::string& path, int& errorCode);
  bool valid() const { return mFd.valid(); }
  // A path that names this very folder through its descriptor, for calls that take only a path
  // (the in-use lock): whatever has the folder's name meanwhile, it leads here.
  std::string pathThrough() const;
  int descriptor() const { return mFd.get(); }

  // What `name` is, without following a link.
  [[nodiscard]] Kind kindOf(const std::string& name) const;
  // Whether `name` (not followed) is the same file-system object as the one open as `descriptor`:
  // the check that a name was not swapped between an opening and the work done through it.
  [[nodiscard]] bool holds(const std::string& name, int descriptor) const;
  [[nodiscard]] bool holds(const std::string& name, const OpenFolder& other) const {
    return holds(name, other.descriptor());
  }
  // Makes the folder `name` (0755); false with errno (EEXIST when something has the name).
  [[nodiscard]] bool makeFolder(const std::string& name, int& errorCode) const;
  // The names inside, without "." and "..", in the order the system lists them.
  [[nodiscard]] bool list(std::vector<std::string>& names, int& errorCode) const;
  // Removes `name` alone, as remove() does: a file, a link (never followed) or an empty folder;
  // false with errno otherwise (ENOTEMPTY for a folder that holds anything, ENOENT when missing).
  [[nodiscard]] bool remove(const std::string& name, int& errorCode) const;
  // Removes `name` with everything inside it; a link is removed, never followed. A missing name
  // counts as removed, and so does, at every level, an item that another remover removed
  // meanwhile (between the listing, the look, the open and the removal). `removed` (when given) counts the items removed, `name` included.
  [[nodiscard]] bool removeAll(const std::string& name, int& errorCode, std::uintmax_t* removed = nullptr) const;
  // Copies the regular file `sourcePath`, opened by openRegularFile() (a link there is refused,
  // anything else than a regular file too, at once: EINVAL), to the new file `name`, with the
  // source's permission bits; EEXIST when `name` is taken (nothing is overwritten).
  [[nodiscard]] bool copyFileFrom(const std::string& sourcePath, const std::string& name, int& errorCode) const;
  // Makes `name` a link with the same target as the link `sourcePath`.
  [[nodiscard]] bool copyLinkFrom(const std::string& sourcePath, const std::string& name, int& errorCode) const;

 private:
  // Takes `fd` (an open() result); false with errno in `errorCode` when it is -1.
  bool adopt(int fd, int& errorCode);

  tl::platform::UniqueFd mFd;
};

}  // namespace tl::platform
