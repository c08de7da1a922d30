#pragma once

#include "ArchiveExtractor.h"
#include "VersionStaging.h"

#include <deque>
#include <filesystem>
#include <string>

// The steps of the broker's update mode. Each runs on the caller's thread, works only on the
// file system, logs under "update" and answers 0 or one of the exit codes of ExitCodes.h. A failed
// step undoes nothing that it already did: the update mode runs them in a VersionStaging folder,
// which goes as a whole.
namespace broker {

// The version folder that a --source or --destination value names: the value without its one
// trailing separator ("/" or "\").
std::filesystem::path versionFolderOf(const std::string& value);

// Copies the running version (`source`) into the staging's tree, which is to become the version
// folder `destination` (the texts name the files there), opening the staging first (the first
// step that needs the folder makes it) and creating the tree (one level) when missing; an
// existing file in it is not overwritten. Writes only through the staging folder's descriptor.
// 0, 1018 (no such source folder) or 1019 (the folder cannot be made, or any other file-system
// failure).
[[nodiscard]] int copyFilesAndFolders(const std::string& source, const std::string& destination,
                                      VersionStaging& staging);

// Adds every entry of `folder` to the back of `workList`, logging each.
void insertfiles(const std::filesystem::path& folder, std::deque<std::filesystem::path>& workList);

// Unpacks the archive open in `file` (`archive` names it; removeArchive() deletes it once every
// folder of the version is in place) into the staging's tree (opening the staging when the compatible copy has not),
// over a compatible update's copy already there, and puts
// the finished tree into place as the version folder `destination`. The archive is unpacked into
// a new folder first and the tree moves only when whole: any failed, refused (see
// ExtractionLimits) or damaged entry keeps the archive and leaves no version folder. A file of the
// archive replaces one of the same name of a compatible update's copy; an item that meets one of
// another kind (folder, link, file) refuses the archive. A version folder that already exists is
// replaced whole (VersionStaging::putIntoPlace), unless another process holds it in use. 0, 1016
// (the folder to unpack into cannot be made, or the version folder is in use: both kept as they
// are, the archive too), 1017 (archive not extracted whole, or the tree not put into place) or -1
// (the folder to unpack into cannot be entered). What made the folder fail where the step's own
// line does not say it is left in `failureDetail`, for the caller to log after its line for the
// failed step.
[[nodiscard]] int extractVZfile(const std::string& destination, platform::ArchiveFile& file,
                                const std::string& archive, VersionStaging& staging, std::string& failureDetail,
                                const ExtractionLimits& limits = {});

// The same for an archive named by its path, opened once here, in a staging folder of its own
// (which goes on return, with the content-sharing plug-in the archive may carry: placing that is
// moveDXQFilesToCorrectPath's, in the same staging folder); the failure's detail is logged last.
// The archive is kept, after a success too: the version is not whole without the content-sharing
// plug-in that goes with the staging folder here (see removeArchive()).
[[nodiscard]] int extractVZfile(const std::string& destination, const std::string& archive,
                                const ExtractionLimits& limits = {});

// Deletes the update archive and then its signature, once the whole version is in place (the
// version folder and the content-sharing plug-in's): until then a kill leaves them for the next
// run, which installs the version whole from them, where the content-sharing plug-in waiting in
// the staging folder would be lost with it. A deletion that fails is logged (WARN) and changes no
// outcome: an archive left behind only costs disk space.
void removeArchive(const std::string& archive);

// Moves the content-sharing plug-in that the archive carried (<version folder>/DXQplugin, which
// waits in the staging folder) to <company>/DXQplugin/<version>, replacing an older copy there
// whole (VersionStaging::placeSharingPlugin). 0 or 1019; when the move failed, what failed is left
// in `failureDetail` as extractVZfile leaves it.
[[nodiscard]] int moveDXQFilesToCorrectPath(const std::string& destination, VersionStaging& staging,
                                            std::string& failureDetail);

}  // namespace broker
