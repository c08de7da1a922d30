#pragma once

#include "FolderPlacement.h"
#include "OpenFolder.h"
#include "SetAsideMarks.h"
#include "VersionFolderLock.h"

#include <filesystem>
#include <string>

namespace broker {

// The folder "<version>.partial" beside a new version folder, in which the broker builds the
// whole installation (the compatible copy and the unpacked archive) before the finished tree is
// put into place as the version folder. A failed or refused installation so leaves no version
// folder, not even an empty one, and the next attempt starts from nothing.
//
// After open() every step works relative to the folder's descriptor, never through its path: a
// "<version>.partial" (or anything in it) swapped for a link meanwhile leads no step outside.
// While it exists the folder's in-use lock ("<version>.partial/.inuse") is held exclusively: the
// stale-folder clean-up removes a "<version>.partial" only when it can take that lock (one left
// by a broker that was killed), and a second broker for the same version is refused instead of
// working in the same folder. A new folder is the broker's from its first moment: it is made as
// "<version>.partial.making", a name that no clean-up of a version as new reads, locked, and only
// then renamed to "<version>.partial", so no clean-up ever finds it free. A broker killed before
// that rename leaves the ".making" folder, which the next broker for the version takes as it is
// and the clean-up removes once its version is older than the running one.
// open() takes over a folder left by a killed broker (one that a clean-up removes meanwhile is
// left to it, and a new one made), finishes a
// placement it left half done (its marks, SetAsideMarks.h) and empties it; the destructor
// settles the marks in the same way (a placing whose undo failed leaves one) and retires the
// folder (RetiredFolder.h): out of its name before its lock closes, then removed with whatever is
// still in it, so that a second broker for the version starting then works in a folder of its own. A set-aside folder is never removed while it waits for
// its name, nor while a program holds it: it stays under its mark, and the staging folder
// with it, for the next attempt or the clean-up. One thread.
class VersionStaging {
 public:
  // `versionFolder`: the new version folder, absolute, without a trailing separator, in
  // <company>/Tellurion.
  explicit VersionStaging(std::filesystem::path versionFolder);
  ~VersionStaging();
  VersionStaging(const VersionStaging&) = delete;
  VersionStaging& operator=(const VersionStaging&) = delete;

  // Takes over (or makes, locked) and empties the folder; false, with what failed in
  // `detail`, when it cannot. Called by each step that needs the folder (the first one makes it):
  // once it succeeded, at once true.
  [[nodiscard]] bool open(std::string& detail);
  // The staging folder, open; valid after open() succeeded.
  const platform::OpenFolder& folder() const { return mFolder; }
  // The folder's path, for the texts only.
  const std::filesystem::path& path() const { return mPath; }
  // Where the new version is built, in folder(): "<version>" (made by whoever fills it first,
  // the compatible copy or the unpacking).
  std::string treeName() const { return mVersionFolder.filename().string(); }
  // Makes a new, empty folder "unpacked" in folder() for the archive to be unpacked into.
  [[nodiscard]] bool makeUnpackFolder(std::string& name, std::string& detail) const;

  // Puts the whole tree into place as the version folder, which is at every moment either absent,
  // its old whole content or the new whole content (FolderPlacement.h); its old content goes with
  // the staging folder. The content-sharing plug-in that the tree carries ("DXQplugin") stays
  // behind in the staging folder for placeSharingPlugin(). A version folder that another process
  // holds in use (its in-use lock) is left as it is: InUse. Failed, with what failed in
  // `detail`, when the tree cannot be put there.
  [[nodiscard]] PlaceResult putIntoPlace(std::string& detail);

  // Whether the tree carried a content-sharing plug-in (after putIntoPlace()).
  [[nodiscard]] bool carriesSharingPlugin() const;
  // Puts the content-sharing plug-in that the tree carried into place as
  // <company>/DXQplugin/<version> in the same way. <company>/DXQplugin is made when missing and
  // never followed as a link. Failed, with what failed in `detail`, when it cannot be done (a
  // folder held in use included): the folder there then stays as it was, and `moveError` is the
  // errno of the rename that failed (0 when the failure came before any).
  [[nodiscard]] bool placeSharingPlugin(std::string& detail, int& moveError);

 private:
  enum class Found { Taken, None, Refused };
  // Opens and locks, in mFolder and mLock, the "<version>.partial" that a killed broker left:
  // None when there is none (any more: a clean-up removed it meanwhile); Refused, with why in
  // `detail`, when it is not to be worked in (another broker's, replaced, not lockable).
  [[nodiscard]] Found takeOverLeftFolder(std::string& detail);
  // Makes "<version>.partial" locked from its first moment (see above), in mFolder and mLock;
  // false, with why in `detail`, when it cannot (another broker's name there: "in use").
  [[nodiscard]] bool makeLockedFolder(std::string& detail);
  FolderPlace versionPlace() const;
  FolderPlace sharingPlace(const platform::OpenFolder& sharingParent) const;
  [[nodiscard]] bool openSharingParent(platform::OpenFolder& parent, std::string& detail) const;
  // Settles the marks (SetAsideMarks.h); false, with why in `detail`, when one stays.
  [[nodiscard]] bool settle(tlupdate::SetAsideMarks& marks, std::string& detail);

  const std::filesystem::path mVersionFolder;
  const std::filesystem::path mPath;     // "<version>.partial"
  const std::filesystem::path mCompany;  // the folder above <company>/Tellurion
  platform::OpenFolder mProduct;         // <company>/Tellurion
  platform::OpenFolder mFolder;          // "<version>.partial"
  tl::VersionFolderLock mLock;
  bool mOpened = false;  // the lock is held: the destructor removes the folder
  bool mReady = false;   // open() succeeded
};

}  // namespace broker
