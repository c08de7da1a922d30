#pragma once

#include "VersionFolderLock.h"

#include <filesystem>
#include <string>

namespace broker {

// The folder "<version>.partial" beside a new version folder, in which the broker builds the
// whole installation (the compatible copy and the unpacked archive) before the finished tree is
// put into place as the version folder. A failed or refused installation so leaves no version
// folder, not even an empty one, and the next attempt starts from nothing.
//
// While it exists the folder's in-use lock ("<version>.partial/.inuse") is held exclusively: the
// stale-folder clean-up removes a "<version>.partial" only when it can take that lock (one left
// by a broker that was killed), and a second broker for the same version is refused instead of
// working in the same folder. open() takes over a folder left by a killed broker and empties it;
// the destructor removes the folder with whatever is still in it. One thread.
class VersionStaging {
 public:
  // `versionFolder`: the new version folder, absolute, without a trailing separator.
  explicit VersionStaging(std::filesystem::path versionFolder);
  ~VersionStaging();
  VersionStaging(const VersionStaging&) = delete;
  VersionStaging& operator=(const VersionStaging&) = delete;

  // Makes (or takes over and empties) the folder and takes its lock; false, with what failed in
  // `detail`, when it cannot.
  [[nodiscard]] bool open(std::string& detail);
  // Where the new version is built: "<version>.partial/<version>" (made by whoever fills it
  // first, the compatible copy or the unpacking).
  const std::filesystem::path& tree() const { return mTree; }
  // Makes a new, empty folder "<version>.partial/unpacked" for the archive to be unpacked into.
  [[nodiscard]] bool makeUnpackFolder(std::filesystem::path& folder, std::string& detail) const;

  enum class Placement { Placed, InUse, Failed };
  // Puts the whole tree into place as the version folder, which is at every moment either absent,
  // its old whole content or the new whole content: moved there in one step when there is no such
  // folder, else swapped with the folder there in one step, whose old content then goes with the
  // staging folder. A version folder that another process holds in use (its in-use lock) is left
  // as it is: InUse. Failed, with what failed in `detail`, when the tree cannot be put there.
  [[nodiscard]] Placement putIntoPlace(std::string& detail);

 private:
  const std::filesystem::path mVersionFolder;
  const std::filesystem::path mFolder;  // "<version>.partial"
  const std::filesystem::path mTree;
  tlupdate::VersionFolderLock mLock;
  bool mOpened = false;
};

}  // namespace broker
