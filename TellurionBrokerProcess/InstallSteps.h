#pragma once

#include "ArchiveExtractor.h"

#include <deque>
#include <filesystem>
#include <string>

// The steps of the broker's update mode. Each runs on the caller's thread, works only on the
// file system, logs under "update" and answers 0 or one of the exit codes of ExitCodes.h. A failed
// step undoes nothing that it already did.
namespace broker {

// The version folder that a --source or --destination value names: the value without its one
// trailing separator ("/" or "\").
std::filesystem::path versionFolderOf(const std::string& value);

// Copies the running version (`source`) into the new version folder (`destination`), creating
// that folder (one level) when missing; an existing file in it is not overwritten. 0, 1018 (no
// such source folder) or 1019 (any file-system failure).
[[nodiscard]] int copyFilesAndFolders(const std::string& source, const std::string& destination);

// Adds every entry of `folder` to the back of `workList`, logging each.
void insertfiles(const std::filesystem::path& folder, std::deque<std::filesystem::path>& workList);

// Unpacks `archive` into `destination` (created, one level, when missing) and deletes the
// archive after a whole extraction. The archive is unpacked into "<version>.partial" beside the
// version folder first and moved into it only when whole: any failed, refused (see
// ExtractionLimits) or damaged entry keeps the archive and leaves the version folder as it was.
// A file of the archive replaces one of the same name (a compatible update's copy); an item that
// meets one of another kind (folder, link, file) refuses the archive. 0, 1016 (folder cannot be
// made) or 1017 (archive not opened or not extracted whole).
[[nodiscard]] int extractVZfile(const std::string& destination, const std::string& archive,
                                const ExtractionLimits& limits = {});

// Moves the content-sharing plug-in that the archive carried (<version folder>/DXQplugin) to
// <company>/DXQplugin/<version>, replacing an older copy there. 0 or 1019.
[[nodiscard]] int moveDXQFilesToCorrectPath(const std::string& destination);

}  // namespace broker
