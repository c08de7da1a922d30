#pragma once

#include "OpenFolder.h"

#include <string>

namespace broker::platform {

// The folder an archive is unpacked into, held open: every folder and file of the archive is
// reached level by level from this descriptor, never following a link at any level, so the
// extraction needs no working folder of its own, leaves the process's as it was, and a folder of
// the tree swapped for a link while it unpacks leads no write outside. Opening does not follow a
// link in the last level of the path. Move-only; the folder is closed with the object. Its calls
// may be made from several threads.
class ExtractionFolder {
 public:
  // Opens the existing folder `path`; false with errno in `errorCode` when it cannot be entered.
  [[nodiscard]] bool open(const std::string& path, int& errorCode);
  // Opens the existing folder `name` inside `parent`, never following a link there.
  [[nodiscard]] bool openIn(const tl::platform::OpenFolder& parent, const std::string& name, int& errorCode);
  // Makes the folder `relative` with any missing level above it; one that is already a folder
  // counts as made. False with errno in `errorCode` otherwise (ENOTDIR or ELOOP when a file or
  // link has the name of a level).
  [[nodiscard]] bool makeFolder(const std::string& relative, int& errorCode) const;
  // Opens the existing folder `relative` (empty: this folder) as makeFolder() walks it, for the
  // files written there.
  [[nodiscard]] bool openFolder(const std::string& relative, tl::platform::OpenFolder& folder, int& errorCode) const;
  // A path that leads to the folder held open (OpenFolder::pathThrough()), for its free space.
  std::string pathThrough() const { return mFolder.pathThrough(); }

 private:
  tl::platform::OpenFolder mFolder;
};

}  // namespace broker::platform
