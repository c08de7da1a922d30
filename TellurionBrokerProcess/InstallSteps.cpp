#include "InstallSteps.h"

#include "ArchiveExtractor.h"
#include "ArchiveFile.h"
#include "ExitCodes.h"
#include "LogRedaction.h"
#include "TLLogger.h"

#include <cstdio>
#include <cstring>
#include <iomanip>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace broker {
namespace {

constexpr const char* kCategory = "update";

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
    TL_INFO_LOG(kCategory, "File marked for copy: " << quoted(entry.path()));
    workList.push_back(entry.path());
  }
}

int copyFilesAndFolders(const std::string& source, const std::string& destination) {
  const fs::path from = versionFolderOf(source);
  const fs::path to = versionFolderOf(destination);
  std::error_code ec;
  if (!fs::is_directory(from, ec)) {
    TL_ERROR_LOG(kCategory, "From directory " << source << " doesn't exist!, erroring out.");
    return kSourceNotAFolder;
  }
  try {
    if (!fs::is_directory(to, ec)) {
      TL_INFO_LOG(kCategory, "To directory " << destination << " doesn't exist, creating it ...");
      fs::create_directory(to);
    }
    // Taken from the back: the walk goes depth-first.
    std::deque<fs::path> workList;
    insertfiles(from, workList);
    while (!workList.empty()) {
      fs::path path = workList.back();
      workList.pop_back();
      // The target keeps the path's place below the running version; replacing the version's
      // name as text would hit an earlier folder of the same name higher up the path.
      fs::path target = to / path.lexically_relative(from);
      fs::file_status status = fs::symlink_status(path);
      if (fs::is_directory(status)) {
        fs::create_directory(target);
        TL_INFO_LOG(kCategory, "Creating directory: " << target.string());
        insertfiles(path, workList);
      } else if (fs::is_symlink(status)) {
        TL_INFO_LOG(kCategory, "copied to " << target.string());
        fs::copy_symlink(path, target);
      } else {
        TL_INFO_LOG(kCategory, "copied to " << target.string());
        fs::copy_file(path, target);  // an existing target is an error: nothing is overwritten
      }
    }
  } catch (const fs::filesystem_error& e) {
    TL_ERROR_LOG(kCategory, "Exception copying files, " << e.what());
    return kCopyOrMoveFailed;
  }
  return kSuccess;
}

namespace {

// The first place where an unpacked item of `from` would meet, in `to`, an item of another kind
// (a folder, a link, a file); empty when there is none.
fs::path findConflict(const fs::path& from, const fs::path& to) {
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    const fs::path there = to / entry.path().filename();
    const fs::file_status status = fs::symlink_status(there);
    if (!fs::exists(status)) continue;
    const bool folder = entry.is_directory();
    if (folder ? !fs::is_directory(status) : !fs::is_regular_file(status)) return there;
    if (folder) {
      fs::path conflict = findConflict(entry.path(), there);
      if (!conflict.empty()) return conflict;
    }
  }
  return {};
}

// Moves every item of `from` into `to`: new ones whole, files over their namesakes, folders
// merged level by level.
void mergeInto(const fs::path& from, const fs::path& to) {
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    const fs::path there = to / entry.path().filename();
    if (entry.is_directory() && fs::exists(fs::symlink_status(there))) {
      mergeInto(entry.path(), there);
    } else {
      fs::rename(entry.path(), there);
    }
  }
}

// Puts the tree `from` into place as `to`. A folder `to` that does not exist yet or is empty is
// replaced whole by one rename; one that holds files (a compatible update's copy) takes those of
// `from` over its own, after a first pass has made sure that no item of `from` meets one of
// another kind, so that the moving does not stop half-way.
bool moveIntoPlace(const fs::path& from, const fs::path& to) {
  try {
    const fs::file_status status = fs::symlink_status(to);
    if (!fs::exists(status) || (fs::is_directory(status) && fs::is_empty(to))) {
      if (fs::exists(status)) fs::remove(to);
      fs::rename(from, to);
      return true;
    }
    const fs::path conflict = fs::is_directory(status) ? findConflict(from, to) : to;
    if (!conflict.empty()) {
      std::printf("error opening %s\n", conflict.string().c_str());
      TL_ERROR_LOG(kCategory, "Cannot place the update: " << conflict.string()
                                  << " is a folder, link or file where the archive has another kind");
      return false;
    }
    mergeInto(from, to);
    return true;
  } catch (const fs::filesystem_error& e) {
    TL_ERROR_LOG(kCategory, "Cannot place the update: " << e.what());
    return false;
  }
}

}  // namespace

int cannotCreateVersionFolder(const std::string& destination, const std::string& detail) {
  TL_ERROR_LOG(kCategory, "Could not create directory " << LogRedaction::shown(destination));
  TL_ERROR_LOG(kCategory, LogRedaction::shown(detail));
  return kCannotCreateVersionFolder;
}

int extractVZfile(const std::string& destination, platform::ArchiveFile& file, const std::string& archive,
                  VersionStaging& staging, const ExtractionLimits& limits) {
  TL_DEBUG_LOG(kCategory, "Checking to see if directory " << destination << " exists...");
  const fs::path target = versionFolderOf(destination);
  std::error_code exists;
  // The folder is made by putting the finished tree into place; its parts are made from here on.
  if (!fs::is_directory(target, exists)) {
    TL_DEBUG_LOG(kCategory, "Creating directory " << LogRedaction::shown(destination) << "...");
  }
  std::string detail;
  fs::path unpacked;
  if (!staging.makeUnpackFolder(unpacked, detail)) return cannotCreateVersionFolder(destination, detail);
  int result = extractArchive(file, archive, unpacked.string(), limits);
  if (result == kCannotEnterFolder) return kCannotEnterFolder;
  if (result == 0 && !moveIntoPlace(unpacked, staging.tree())) result = 1;
  if (result == 0) {
    const VersionStaging::Placement placed = staging.putIntoPlace(detail);
    if (placed == VersionStaging::Placement::InUse) {
      TL_ERROR_LOG(kCategory, "Could not replace directory " << destination << ": " << detail
                                  << "; it stays as it is and the update archive is kept");
      return kCannotCreateVersionFolder;
    }
    if (placed == VersionStaging::Placement::Failed) {
      TL_ERROR_LOG(kCategory, "Cannot place the update: " << detail);
      result = 1;
    }
  }
  if (result != 0) {
    TL_ERROR_LOG(kCategory, "Unzip failed with error = " << result);
    return kCannotOpenArchive;
  }
  TL_INFO_LOG(kCategory, "Unzip succeeded.");
  // The new version is in place; an archive left behind only costs disk space.
  std::error_code ec;
  if (!fs::remove(archive, ec) && ec) {
    TL_WARN_LOG(kCategory, "Could not delete " << archive << ": " << ec.message());
  }
  return kSuccess;
}

int extractVZfile(const std::string& destination, const std::string& archive, const ExtractionLimits& limits) {
  int error = 0;
  std::unique_ptr<platform::ArchiveFile> file = platform::ArchiveFile::open(archive, error);
  if (!file) {
    std::printf("Cannot open %s or %s.zip\n", archive.c_str(), archive.c_str());
    TL_ERROR_LOG(kCategory, "Unzip stopped: cannot open " << LogRedaction::shown(archive) << ": "
                                                          << std::strerror(error));
    TL_ERROR_LOG(kCategory, "Unzip failed with error = 1");
    return kCannotOpenArchive;
  }
  VersionStaging staging(versionFolderOf(destination));
  std::string detail;
  if (!staging.open(detail)) return cannotCreateVersionFolder(destination, detail);
  return extractVZfile(destination, *file, archive, staging, limits);
}

int moveDXQFilesToCorrectPath(const std::string& destination) {
  TL_INFO_LOG(kCategory, "");
  const fs::path versionFolder = versionFolderOf(destination);
  const fs::path curVersion = versionFolder.filename();
  const fs::path productFolder = versionFolder.parent_path();
  const fs::path company = productFolder.parent_path();
  const fs::path newPath = company / "DXQplugin" / curVersion;
  const fs::path oldPath = company / "Tellurion" / curVersion / "DXQplugin";
  TL_INFO_LOG(kCategory, "versionPath = " << destination);
  TL_INFO_LOG(kCategory, "tlrnPath = " << productFolder.string());
  TL_INFO_LOG(kCategory, "curVersion = " << curVersion.string());
  TL_INFO_LOG(kCategory, "vantreoPath = " << company.string());
  TL_INFO_LOG(kCategory, "dxqPath = " << newPath.string());
  TL_INFO_LOG(kCategory, "olddxqPath = " << oldPath.string());

  std::error_code ec;
  if (!fs::is_directory(oldPath, ec)) {
    TL_DEBUG_LOG(kCategory, "We don't have the DXQPlugin/ inside our download.vz, this could be an "
                            "older version of Tellurion without DXQ support.");
    return kSuccess;
  }
  TL_DEBUG_LOG(kCategory, "We have the DXQPlugin/ inside our download.vz, let us move it to it's "
                          "correct place - " << newPath.string());
  try {
    if (!fs::is_directory(newPath.parent_path())) fs::create_directories(newPath.parent_path());
    if (fs::is_directory(newPath)) {
      TL_DEBUG_LOG(kCategory, "Removing directory " << quoted(newPath) << "...");
      fs::remove_all(newPath);
    }
  } catch (const fs::filesystem_error& e) {
    TL_ERROR_LOG(kCategory, "Exception copying files, " << e.what());
    return kCopyOrMoveFailed;
  }
  fs::rename(oldPath, newPath, ec);
  if (ec) {
    TL_ERROR_LOG(kCategory, "Error: " << ec.value() << " , placing files under their correct locations");
    return kCopyOrMoveFailed;
  }
  return kSuccess;
}

}  // namespace broker
