#pragma once

#include <string>

// System-facing operations of the common library (no objects). Runs on the caller's thread,
// holds no lock. Paths use '/' as separator; folders returned end in '/'.
class TLSystemUtility {
 public:
  TLSystemUtility() = delete;

  // The per-user folder for `subFolder` under $XDG_DATA_HOME (default ~/.local/share), ending in
  // '/', its last level created when missing; empty when no base folder can be found.
  static std::string getAppDataFolder(const std::string& subFolder);
  // The company folder's name: every program keeps its logs, dumps, downloads and versions there.
  static constexpr const char* kCompanyFolderName = "Vantreo";
  // getAppDataFolder(kCompanyFolderName): the company folder, ending in '/', made when missing.
  static std::string getCompanyFolder();
  // Hardware report, then the system and process memory reports, at DEBUG under "sysutil".
  static void printSystemInfo();
  static void printSystemMemoryStatus();
  static void printProcessMemoryStatus();
  // The name of the folder two levels above `path` ('/' and '\' both separate).
  static std::string readVersion(std::string path);
  // Always 0 on Linux: there is no 32-bit-on-64-bit emulation layer to report.
  static int isWow64();
  static bool directoryExists(const char* path);
  // Keeps the 20 newest log files of every component in `logDir`; throws
  // std::invalid_argument("logDir") for an empty folder text.
  static void cleanUpLogs(std::string logDir);
};
