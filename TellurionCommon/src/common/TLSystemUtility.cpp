#include "TLSystemUtility.h"

#include "FileLock.h"
#include "PlatformInfo.h"
#include "UserFolders.h"
#include "TLLogger.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char* kSysCategory = "sysutil";
// Every component's log-file name carries one of these; nothing else in the folder does.
const char* const kLogPrefixes[] = {"Tellurion-", "QENLog-", "Meshport-", "Sonderlink-",
                                    "TLLog-",     "FBLog-",  "WQF-"};
// How many log files of all components the folder keeps.
constexpr std::size_t kLogFilesKept = 20;

std::string hexAddress(uintptr_t address) {
  char text[2 * sizeof(uintptr_t) + 1];
  std::snprintf(text, sizeof(text), "%0*llX", static_cast<int>(sizeof(void*) * 2 > 8 ? 16 : 8),
                static_cast<unsigned long long>(address));
  return text;
}

// Boost's quoted form of a path: in double quotes, '"' and '&' escaped with '&'.
std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '&') out += '&';
    out += c;
  }
  out += '"';
  return out;
}

// Creates each missing folder of `path` from the top down, private to the user (0700) as the
// per-user data folders are; folders that exist are left as they are.
void createMissingLevels(const std::string& path) {
  for (std::size_t end = path.find('/', 1); ; end = path.find('/', end + 1)) {
    const std::string level = path.substr(0, end);
    if (!level.empty() && !TLSystemUtility::directoryExists(level.c_str())) {
      tl::platform::makePrivateFolder(level);
    }
    if (end == std::string::npos) break;
  }
}

// The folder that holds `path`; the root is held by nothing (empty), not by itself.
fs::path parentOf(const fs::path& path) {
  return path.has_relative_path() ? path.parent_path() : fs::path();
}

}  // namespace

std::string TLSystemUtility::getAppDataFolder(const std::string& subFolder) {
  std::string base = tl::platform::userDataHome();
  if (base.empty()) return {};
  std::string result = base + "/";
  if (subFolder.empty()) return result;
  result += subFolder + "/";
  if (!directoryExists(result.c_str())) {
    // A fresh account has no ~/.local/share yet: the base folder is made with every missing level.
    // Below it only the last level of the sub-folder is made, as a missing middle level means the
    // caller named a folder that is not ours.
    createMissingLevels(base);
    tl::platform::makePrivateFolder(result);
  }
  return result;
}

std::string TLSystemUtility::getCompanyFolder() { return getAppDataFolder(kCompanyFolderName); }

void TLSystemUtility::printSystemInfo() {
  tl::platform::HardwareInfo hw = tl::platform::readHardwareInfo();
  TL_DEBUG_LOG(kSysCategory, "Hardware information begin:");
  TL_DEBUG_LOG(kSysCategory, "OEM ID: " << hw.oemId);
  TL_DEBUG_LOG(kSysCategory, "Number of processors: " << hw.processorCount);
  TL_DEBUG_LOG(kSysCategory, "Processor architecture: " << hw.architecture);
  TL_DEBUG_LOG(kSysCategory, "Processor revision: " << hw.revision);
  TL_DEBUG_LOG(kSysCategory, "Page size: " << hw.pageSize);
  TL_DEBUG_LOG(kSysCategory, "Processor type: " << hw.processorType);
  TL_DEBUG_LOG(kSysCategory,
               "Minimum application address: " << hexAddress(hw.minimumApplicationAddress));
  TL_DEBUG_LOG(kSysCategory,
               "Maximum application address: " << hexAddress(hw.maximumApplicationAddress));
  TL_DEBUG_LOG(kSysCategory, "Active processor mask: " << hw.activeProcessorMask);
  TL_DEBUG_LOG(kSysCategory, "Hardware information end");
  printSystemMemoryStatus();
  printProcessMemoryStatus();
}

void TLSystemUtility::printSystemMemoryStatus() {
  tl::platform::MemoryStatus m = tl::platform::readMemoryStatus();
  TL_DEBUG_LOG(kSysCategory, "Total memory installed in KB: " << m.installedKb);
  TL_DEBUG_LOG(kSysCategory, "Percent of memory in use: " << m.memoryLoad);
  TL_DEBUG_LOG(kSysCategory, "Total KB of physical memory: " << m.totalPhysical / 1024);
  TL_DEBUG_LOG(kSysCategory, "Free  KB of physical memory: " << m.availablePhysical / 1024);
  TL_DEBUG_LOG(kSysCategory, "Total KB of paging file: " << m.totalPageFile / 1024);
  TL_DEBUG_LOG(kSysCategory, "Free  KB of paging file: " << m.availablePageFile / 1024);
  TL_DEBUG_LOG(kSysCategory, "Total KB of virtual memory: " << m.totalVirtual / 1024);
  TL_DEBUG_LOG(kSysCategory, "Free  KB of virtual memory: " << m.availableVirtual / 1024);
  TL_DEBUG_LOG(kSysCategory,
               "Free  KB of extended memory: " << m.availableExtendedVirtual / 1024);
}

void TLSystemUtility::printProcessMemoryStatus() {
  int error = 0;
  auto privateBytes = tl::platform::readProcessPrivateBytes(error);
  if (privateBytes) {
    TL_DEBUG_LOG(kSysCategory, "Process Memory Usage: " << *privateBytes / 1024);
  } else {
    TL_WARN_LOG(kSysCategory, "Error getting process ram: " << error);
  }
}

namespace {
// The name of the folder two levels above `path` (see readVersion).
std::string folderTwoUp(std::string path) {
  // Installations written on the other platform use '\'; both separate elements here.
  std::replace(path.begin(), path.end(), '\\', '/');
  // A trailing separator counts as an empty last element, as "a/b/c/" names c's child.
  if (!path.empty() && path.back() == '/') path += ".";
  const fs::path twoUp = parentOf(parentOf(fs::path(path)));
  // The root folder's name is "/".
  if (twoUp.has_root_directory() && !twoUp.has_relative_path()) return "/";
  return twoUp.filename().string();
}
}  // namespace

std::string TLSystemUtility::readVersion(std::string path) {
  TL_DEBUG_LOG("util", "The hostAppPath is: " << path);
  // The host asks with its own folder for every "ping", and splitting a path into elements costs
  // more than the rest of the answer: the last path's answer is kept. Never destroyed, so a
  // caller during exit still finds it.
  struct Memo {
    std::mutex mutex;
    std::string path;     // guarded by mutex
    std::string version;  // guarded by mutex
    bool set = false;     // guarded by mutex
  };
  static Memo* const memo = new Memo;
  {
    std::lock_guard<std::mutex> lock(memo->mutex);
    if (memo->set && memo->path == path) return memo->version;
  }
  std::string version = folderTwoUp(path);
  std::lock_guard<std::mutex> lock(memo->mutex);
  memo->path = std::move(path);
  memo->version = version;
  memo->set = true;
  return version;
}

int TLSystemUtility::isWow64() { return 0; }

bool TLSystemUtility::directoryExists(const char* path) {
  return path != nullptr && tl::platform::isFolder(path);
}

void TLSystemUtility::cleanUpLogs(std::string logDir) {
  if (logDir.empty()) throw std::invalid_argument("logDir");
  constexpr const char* kCategory = "log";
  try {
    fs::path folder(logDir);
    std::error_code statusError;
    fs::file_status status = fs::status(folder, statusError);
    if (statusError && status.type() != fs::file_type::not_found) {
      throw fs::filesystem_error("status", folder, statusError);
    }
    if (!fs::is_directory(status)) {
      TL_ERROR_LOG(kCategory, "Couldn't clean up logs. " << logDir
                                                         << " doesn't look like a valid directory.");
      return;
    }
    TL_INFO_LOG(kCategory, "Cleaning up old log files in : " << logDir);

    // Equal times keep the order in which the walk met them (multimap inserts at the upper end).
    std::multimap<int64_t, fs::path> candidates;
    // A log that a running process still writes is the most recently written of all, however
    // long ago its last line came: it counts among the kept ones and is never deleted.
    std::size_t inUse = 0;
    for (const fs::directory_entry& item : fs::directory_iterator(folder)) {
      const fs::path& entry = item.path();
      std::string name = entry.filename().string();
      for (const char* prefix : kLogPrefixes) {
        if (name.find(prefix) != std::string::npos) {
          int lockError = 0;
          if (tl::platform::FileLock::isHeld(entry.string(), lockError)) {
            ++inUse;
            continue;
          }
          // Whole seconds, so that files written within one second count as equally old.
          const auto written = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(entry));
          candidates.emplace(written.time_since_epoch().count(), entry);
        }
      }
    }

    std::size_t count = candidates.size() + inUse;
    TL_DEBUG_LOG(kCategory, "Number of Tellurion logs in the log folder: " << count);
    if (count < kLogFilesKept) return;
    std::size_t toDelete = count - kLogFilesKept;
    for (auto it = candidates.begin(); toDelete > 0 && it != candidates.end(); ++it, --toDelete) {
      std::string name = quoted(it->second.filename().string());
      TL_INFO_LOG(kCategory, "Deleting log file = " << name);
      bool removed = fs::remove(it->second);
      TL_INFO_LOG(kCategory, "Log file " << name << " deletion " << (removed ? " success." : " failed."));
    }
  } catch (const fs::filesystem_error&) {
    TL_ERROR_LOG(kCategory, "Exception cleaning up log files.");
  }
}
