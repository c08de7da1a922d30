#pragma once

#include "OpenFolder.h"

#include <string>

namespace broker::platform {

// The folder an archive is unpacked into, held open: every folder and file of the archive is
// made relative to this descriptor, so the extraction needs no working folder of its own and
// leaves the process's as it was. Opening does not follow a link in the last level of the path.
// Move-only; the folder is closed with the object. Its calls may be made from several threads.
class ExtractionFolder {
 public:
  // Opens the existing folder `path`; false with errno in `errorCode` when it cannot be entered.
  [[nodiscard]] bool open(const std::string& path, int& errorCode);
  // Opens the existing folder `name` inside `parent`, never following a link there.
  [[nodiscard]] bool openIn(const OpenFolder& parent, const std::string& name, int& errorCode);
  // Makes the folder `relative` (its parent must exist); one that is already a folder counts as
  // made. False with errno in `errorCode` otherwise (ENOTDIR when a file or link has that name).
  [[nodiscard]] bool makeFolder(const std::string& relative, int& errorCode) const;
  // The descriptor, for OutputFile; -1 before open().
  int descriptor() const { return mFolder.descriptor(); }

 private:
  OpenFolder mFolder;
};

}  // namespace broker::platform
