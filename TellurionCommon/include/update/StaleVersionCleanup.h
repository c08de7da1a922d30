#pragma once

#include "TLLogLevel.h"

#include <filesystem>
#include <functional>
#include <string>

// Removes the folders of installed versions older than the running one, beside it in the product
// folder: used by the broker's cleanup mode and by the plug-in's own clean-up at start, each of
// which writes the removal's lines as its own. Runs on the caller's thread; only the file system is touched.
//
// Each candidate is opened from the product folder's descriptor without following it, its in-use
// lock taken, and then retired and removed through that descriptor (RetiredFolder.h): a candidate
// swapped for a link at any moment is left alone, and nothing (the lock file included) is ever
// made or removed through such a link.
// A folder beside the running one is removed only when all of these hold:
//  - it is a real folder (a link in the product folder is left alone, never followed);
//  - its name is a version number strictly older than the running version's name (a newer
//    version, the running one and folders of other names stay);
//  - no loaded plug-in holds its in-use lock ("<folder>/.inuse"): the lock is taken exclusively
//    until the folder is out of its name, so a plug-in starting meanwhile cannot mark it in use;
//  - it holds the plug-in file named like the running one, and that file can be deleted (a folder
//    without it is not a version we installed whole and stays; one whose file cannot be deleted
//    goes back under its name and stays).
// A folder "<version number>.partial" (one that the broker builds an installation in) is removed
// whatever its version, when its in-use lock can be taken: the broker holds it for as long as it
// works there, so a free one was left by a broker that was killed. A folder that such a broker set
// aside in it goes back to its name first, and the ".partial" folder stays while one cannot, or
// while a program holds one (SetAsideMarks.h).
// A folder "<version number>.partial.making" (a staging folder that a broker was killed making,
// before it was locked and named) is removed likewise, but only when its version is older than
// the running one: a broker makes it unlocked, so one of a version that may still be installed is
// never taken, and a version older than the running one is removed once installed anyway.
// A retired folder (one whose removal a kill or a failure cut short) is removed whoever retired it.
namespace tlupdate {

// The suffix of the folder beside a new version folder that an installation is built in.
constexpr const char* kPartialSuffix = ".partial";
// Added to that folder's name while the broker makes it, until it holds its lock.
constexpr const char* kMakingSuffix = ".making";

// Writes one line of the removal, as the operation that asked for it (under "update").
using RemovalLog = std::function<void(TLLogLevel level, const std::string& text)>;

// `runningFolder`: the real path of the running version folder; `pluginFileName`: the plug-in
// library's file name. True when no removal failed (an in-use folder counts as a failed removal,
// as a loaded library did where deleting it failed); the other folders are tried regardless.
// Throws std::filesystem::filesystem_error when the product folder cannot be listed.
[[nodiscard]] bool removeStaleVersions(const std::filesystem::path& runningFolder,
                                       const std::string& pluginFileName, const RemovalLog& log);

}  // namespace tlupdate
