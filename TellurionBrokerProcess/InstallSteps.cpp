#include "InstallSteps.h"

#include "ArchiveExtractor.h"
#include "ArchiveFile.h"
#include "ExitCodes.h"
#include "FolderRename.h"
#include "InstallCheckpoints.h"
#include "TLLogger.h"
#include "UpdateSignature.h"

#include <cstdio>
#include <cstring>
#include <iomanip>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace broker {
namespace {

constexpr const char* kCategory = "update";
// Each step's lines, its helpers' too, carry the step's bare name, the one the log's readers
// know: never our namespace or a helper's name.
constexpr const char* kInsertFiles = "insertfiles";
constexpr const char* kCopyStep = "copyFilesAndFolders";
constexpr const char* kExtractStep = "extractVZfile";
constexpr const char* kMoveStep = "moveDXQFilesToCorrectPath";

// A path in double quotes, a quote or ampersand inside it preceded by "&".
std::string quoted(const fs::path& path) {
  std::ostringstream text;
  text << std::quoted(path.string(), '"', '&');
  return text.str();
}

}  // namespace

fs::path versionFolderOf(const std::string& value) {
  std::string folder = value;
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return fs::path(folder);
}

void insertfiles(const fs::path& folder, std::deque<fs::path>& workList) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    TL_LOG_AS(TL_INFO, kCategory, kInsertFiles, "File marked for copy: " << quoted(entry.path()));
    workList.push_back(entry.path());
  }
}

namespace {

[[noreturn]] void fail(const char* what, const fs::path& from, const fs::path& to, int error) {
  throw fs::filesystem_error(what, from, to, std::error_code(error, std::system_category()));
}

}  // namespace

int copyFilesAndFolders(const std::string& source, const std::string& destination, VersionStaging& staging) {
  const fs::path from = versionFolderOf(source);
  const fs::path to = versionFolderOf(destination);
  std::error_code ec;
  if (!fs::is_directory(from, ec)) {
    TL_LOG_AS(TL_ERROR, kCategory, kCopyStep, "From directory " << source << " doesn't exist!, erroring out.");
    return kSourceNotAFolder;
  }
  if (!fs::is_directory(to, ec)) {
    TL_LOG_AS(TL_INFO, kCategory, kCopyStep, "To directory " << destination << " doesn't exist, creating it ...");
  }
  // The copy is the first step that needs the staging folder.
  std::string detail;
  if (!staging.open(detail)) {
    TL_LOG_AS(TL_ERROR, kCategory, kCopyStep, "Exception copying files, " << detail);
    return kCopyOrMoveFailed;
  }
  const std::string tree = staging.treeName();
  try {
    int error = 0;
    if (staging.folder().kindOf(tree) != platform::OpenFolder::Kind::Folder &&
        !staging.folder().makeFolder(tree, error)) {
      fail("cannot create directory", staging.path() / tree, {}, error);
    }
    platform::OpenFolder into;
    if (!into.openIn(staging.folder(), tree, error)) fail("cannot open directory", staging.path() / tree, {}, error);
    // Taken from the back: the walk goes depth-first.
    std::deque<fs::path> workList;
    insertfiles(from, workList);
    while (!workList.empty()) {
      fs::path path = workList.back();
      workList.pop_back();
      // The target keeps the path's place below the running version; replacing the version's
      // name as text would hit an earlier folder of the same name higher up the path.
      const fs::path relative = path.lexically_relative(from);
      const fs::path target = to / relative;
      // Written level by level below the tree's descriptor: no link put in the staging folder
      // meanwhile leads a copy elsewhere.
      platform::OpenFolder folder;
      if (!folder.openPath(into, relative.parent_path().string(), error)) {
        fail("cannot open directory", path, staging.path() / tree / relative.parent_path(), error);
      }
      const std::string name = relative.filename().string();
      const fs::file_status status = fs::symlink_status(path);
      if (fs::is_directory(status)) {
        if (!folder.makeFolder(name, error) && !(error == EEXIST && folder.kindOf(name) == platform::OpenFolder::Kind::Folder)) {
          fail("cannot create directory", target, {}, error);
        }
        TL_LOG_AS(TL_INFO, kCategory, kCopyStep, "Creating directory: " << target.string());
        passCheckpoint(Checkpoint::CopiedFolderMade);
        insertfiles(path, workList);
      } else if (fs::is_symlink(status)) {
        TL_LOG_AS(TL_INFO, kCategory, kCopyStep, "copied to " << target.string());
        if (!folder.copyLinkFrom(path.string(), name, error)) fail("cannot copy symlink", path, target, error);
      } else {
        TL_LOG_AS(TL_INFO, kCategory, kCopyStep, "copied to " << target.string());
        // An existing target is an error: nothing is overwritten.
        if (!folder.copyFileFrom(path.string(), name, error)) {
          // A FIFO, socket or device is refused at its open, never waited on: the line says so.
          fail(error == EINVAL ? "cannot copy what is not a regular file" : "cannot copy file", path, target, error);
        }
      }
    }
  } catch (const fs::filesystem_error& e) {
    TL_LOG_AS(TL_ERROR, kCategory, kCopyStep, "Exception copying files, " << e.what());
    return kCopyOrMoveFailed;
  }
  return kSuccess;
}

namespace {

// The first place where an unpacked item of `from` would meet, in `to`, an item of another kind
// (a folder, a link, a file); empty when there is none. `shown` is where `to` is, for the text.
fs::path findConflict(const platform::OpenFolder& from, const platform::OpenFolder& to, const fs::path& shown) {
  std::vector<std::string> names;
  int error = 0;
  if (!from.list(names, error)) fail("cannot list directory", shown, {}, error);
  for (const std::string& name : names) {
    const platform::OpenFolder::Kind there = to.kindOf(name);
    if (there == platform::OpenFolder::Kind::Missing) continue;
    const platform::OpenFolder::Kind kind = from.kindOf(name);
    if (kind != there || kind == platform::OpenFolder::Kind::Other) return shown / name;
    if (kind == platform::OpenFolder::Kind::Folder) {
      platform::OpenFolder inner, innerTo;
      if (!inner.openIn(from, name, error) || !innerTo.openIn(to, name, error)) {
        fail("cannot open directory", shown / name, {}, error);
      }
      fs::path conflict = findConflict(inner, innerTo, shown / name);
      if (!conflict.empty()) return conflict;
    }
  }
  return {};
}

// Moves every item of `from` into `to`: new ones whole, files over their namesakes, folders
// merged level by level.
void mergeInto(const platform::OpenFolder& from, const platform::OpenFolder& to, const fs::path& shown) {
  std::vector<std::string> names;
  int error = 0;
  if (!from.list(names, error)) fail("cannot list directory", shown, {}, error);
  for (const std::string& name : names) {
    if (from.kindOf(name) == platform::OpenFolder::Kind::Folder &&
        to.kindOf(name) != platform::OpenFolder::Kind::Missing) {
      platform::OpenFolder inner, innerTo;
      if (!inner.openIn(from, name, error) || !innerTo.openIn(to, name, error)) {
        fail("cannot open directory", shown / name, {}, error);
      }
      mergeInto(inner, innerTo, shown / name);
    } else if (!platform::renamePlain(from, name, to, name, error)) {
      fail("cannot move", shown / name, {}, error);
    }
  }
}

// Puts the unpacked tree `unpacked` into place as the staging's tree. A tree that does not exist
// yet or is empty is replaced whole by one rename; one that holds files (a compatible update's
// copy) takes those of `unpacked` over its own, after a first pass has made sure that no item
// meets one of another kind, so that the moving does not stop half-way.
bool moveIntoPlace(const VersionStaging& staging, const std::string& unpacked) {
  const platform::OpenFolder& folder = staging.folder();
  const std::string tree = staging.treeName();
  const fs::path shown = staging.path() / tree;
  try {
    int error = 0;
    const platform::OpenFolder::Kind there = folder.kindOf(tree);
    platform::OpenFolder into;
    if (there == platform::OpenFolder::Kind::Folder && !into.openIn(folder, tree, error)) {
      fail("cannot open directory", shown, {}, error);
    }
    std::vector<std::string> inside;
    if (there == platform::OpenFolder::Kind::Folder && !into.list(inside, error)) {
      fail("cannot list directory", shown, {}, error);
    }
    if (there == platform::OpenFolder::Kind::Missing || (there == platform::OpenFolder::Kind::Folder && inside.empty())) {
      if (!folder.removeAll(tree, error) || !platform::renamePlain(folder, unpacked, folder, tree, error)) {
        fail("cannot move", staging.path() / unpacked, shown, error);
      }
      return true;
    }
    platform::OpenFolder from;
    if (!from.openIn(folder, unpacked, error)) fail("cannot open directory", staging.path() / unpacked, {}, error);
    const fs::path conflict = there == platform::OpenFolder::Kind::Folder ? findConflict(from, into, shown) : shown;
    if (!conflict.empty()) {
      std::printf("error opening %s\n", conflict.string().c_str());
      TL_LOG_AS(TL_ERROR, kCategory, kExtractStep, "Cannot place the update: "
                                        << conflict.string()
                                        << " is a folder, link or file where the archive has another kind");
      return false;
    }
    mergeInto(from, into, shown);
    return true;
  } catch (const fs::filesystem_error& e) {
    TL_LOG_AS(TL_ERROR, kCategory, kExtractStep, "Cannot place the update: " << e.what());
    return false;
  }
}

// Logs that the version folder `destination` cannot be made, in a line that names it as the
// command line did. Answers 1016.
int cannotCreateVersionFolder(const std::string& destination) {
  TL_LOG_AS(TL_ERROR, kCategory, kExtractStep, "Could not create directory " << destination);
  return kCannotCreateVersionFolder;
}

}  // namespace

int extractVZfile(const std::string& destination, platform::ArchiveFile& file, const std::string& archive,
                  VersionStaging& staging, std::string& failureDetail, const ExtractionLimits& limits) {
  TL_LOG_AS(TL_DEBUG, kCategory, kExtractStep, "Checking to see if directory " << destination << " exists...");
  const fs::path target = versionFolderOf(destination);
  std::string detail;
  const bool opened = staging.open(detail);
  // The folder is made by putting the finished tree into place; its parts are made from here on.
  // A compatible update's copy made the tree already, and the extraction finds it.
  std::error_code exists;
  const bool copied = opened && staging.folder().kindOf(staging.treeName()) == platform::OpenFolder::Kind::Folder;
  if (!fs::is_directory(target, exists) && !copied) {
    TL_LOG_AS(TL_DEBUG, kCategory, kExtractStep, "Creating directory " << destination << "...");
  }
  std::string unpacked;
  if (!opened || !staging.makeUnpackFolder(unpacked, detail)) {
    failureDetail = detail;
    return cannotCreateVersionFolder(destination);
  }
  // Its output names the folder as the command line gave it, not the one it unpacks into first.
  int result = extractArchive(file, archive, staging.folder(), unpacked, (staging.path() / unpacked).string(),
                              destination, limits);
  if (result == kCannotEnterFolder) return kCannotEnterFolder;
  if (result == 0 && !moveIntoPlace(staging, unpacked)) result = 1;
  if (result == 0) {
    const PlaceResult placed = staging.putIntoPlace(detail);
    if (placed == PlaceResult::InUse) {
      TL_LOG_AS(TL_ERROR, kCategory, kExtractStep, "Could not replace directory " << destination << ": " << detail
                                                     << "; it stays as it is and the update archive is kept");
      return kCannotCreateVersionFolder;
    }
    if (placed == PlaceResult::Failed) {
      TL_LOG_AS(TL_ERROR, kCategory, kExtractStep, "Cannot place the update: " << detail);
      result = 1;
    }
  }
  if (result != 0) {
    TL_LOG_AS(TL_ERROR, kCategory, kExtractStep, "Unzip failed with error = " << result);
    return kCannotOpenArchive;
  }
  TL_LOG_AS(TL_INFO, kCategory, kExtractStep, "Unzip succeeded.");
  return kSuccess;
}

namespace {

void removeFile(const std::string& path) {
  std::error_code ec;
  if (!fs::remove(path, ec) && ec) {
    TL_LOG_AS(TL_WARN, kCategory, kExtractStep, "Could not delete " << path << ": " << ec.message());
  }
}

}  // namespace

void removeArchive(const std::string& archive) {
  // The archive first: a kill between the two leaves a signature without its archive, which
  // installs nothing; the other order would leave an archive that no run can install.
  removeFile(archive);
  passCheckpoint(Checkpoint::ArchiveRemoved);
  removeFile(archive + tlupdate::kSignatureSuffix);
}

int extractVZfile(const std::string& destination, const std::string& archive, const ExtractionLimits& limits) {
  int error = 0;
  std::unique_ptr<platform::ArchiveFile> file = platform::ArchiveFile::open(archive, error);
  if (!file) {
    std::printf("Cannot open %s or %s.zip\n", archive.c_str(), archive.c_str());
    TL_LOG_AS(TL_ERROR, kCategory, kExtractStep, "Unzip stopped: cannot open " << archive
                                                                      << ": " << std::strerror(error));
    TL_LOG_AS(TL_ERROR, kCategory, kExtractStep, "Unzip failed with error = 1");
    return kCannotOpenArchive;
  }
  VersionStaging staging(versionFolderOf(destination));
  std::string failureDetail;
  const int result = extractVZfile(destination, *file, archive, staging, failureDetail, limits);
  if (!failureDetail.empty()) TL_LOG_AS(TL_ERROR, kCategory, kExtractStep, failureDetail);
  return result;
}

int moveDXQFilesToCorrectPath(const std::string& destination, VersionStaging& staging, std::string& failureDetail) {
  passCheckpoint(Checkpoint::VersionPlaced);
  TL_LOG_AS(TL_INFO, kCategory, kMoveStep, "");
  const fs::path versionFolder = versionFolderOf(destination);
  const fs::path curVersion = versionFolder.filename();
  const fs::path productFolder = versionFolder.parent_path();
  const fs::path company = productFolder.parent_path();
  const fs::path newPath = company / "DXQplugin" / curVersion;
  const fs::path oldPath = company / "Tellurion" / curVersion / "DXQplugin";
  TL_LOG_AS(TL_INFO, kCategory, kMoveStep, "versionPath = " << destination);
  TL_LOG_AS(TL_INFO, kCategory, kMoveStep, "tlrnPath = " << productFolder.string());
  TL_LOG_AS(TL_INFO, kCategory, kMoveStep, "curVersion = " << curVersion.string());
  TL_LOG_AS(TL_INFO, kCategory, kMoveStep, "vantreoPath = " << company.string());
  TL_LOG_AS(TL_INFO, kCategory, kMoveStep, "dxqPath = " << newPath.string());
  TL_LOG_AS(TL_INFO, kCategory, kMoveStep, "olddxqPath = " << oldPath.string());

  // The tree's "DXQplugin" waits in the staging folder (VersionStaging::putIntoPlace).
  if (!staging.carriesSharingPlugin()) {
    TL_LOG_AS(TL_DEBUG, kCategory, kMoveStep, "We don't have the DXQPlugin/ inside our download.vz, this could be an "
                                     "older version of Tellurion without DXQ support.");
    return kSuccess;
  }
  TL_LOG_AS(TL_DEBUG, kCategory, kMoveStep, "We have the DXQPlugin/ inside our download.vz, let us move it to it's "
                                   "correct place - " << newPath.string());
  std::error_code ec;
  // Replaced whole, never deleted first: the old one stays until the new one takes its name.
  if (fs::is_directory(fs::symlink_status(newPath, ec))) {
    TL_LOG_AS(TL_DEBUG, kCategory, kMoveStep, "Removing directory " << quoted(newPath) << "...");
  }
  std::string detail;
  int moveError = 0;
  if (staging.placeSharingPlugin(detail, moveError)) return kSuccess;
  if (moveError != 0) {
    TL_LOG_AS(TL_ERROR, kCategory, kMoveStep, "Error: " << moveError << " , placing files under their correct locations");
    failureDetail = detail;
  } else {
    TL_LOG_AS(TL_ERROR, kCategory, kMoveStep, "Exception copying files, " << detail);
  }
  return kCopyOrMoveFailed;
}

}  // namespace broker
