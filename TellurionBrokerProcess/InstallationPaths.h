#pragma once

#include <filesystem>
#include <string>

// The broker's checks of the paths on its command line. The broker deletes and replaces folders
// named by these values, so each must lie where the launcher would have put it: inside the
// per-user company folder, a version folder directly in <company>/Tellurion and named by a version
// number. Every check resolves links and "." or ".." levels first, so that no spelling of a path
// can reach outside. Runs on the caller's thread; reads the file system, changes nothing.
namespace broker {

// The update mode's values, checked and resolved: the two version folders end with "/", every
// path is absolute and free of links in its existing part.
struct UpdatePaths {
  std::string source;
  std::string destination;
  std::string zip;
};

// The real path of the per-user company folder (created when missing, as the log needs it).
// Throws std::invalid_argument when there is none.
std::filesystem::path companyFolder();

// Checks the update mode's values against `company`; the destination's version must be strictly
// newer than the source's. Throws std::invalid_argument naming the value that breaks a rule.
[[nodiscard]] UpdatePaths checkUpdatePaths(const std::filesystem::path& company, const std::string& source,
                                           const std::string& destination, const std::string& zip);

// Checks the cleanup mode's value (a plug-in file in the running version folder) against
// `company` and answers it with its folder resolved to the real running version folder. Throws
// std::invalid_argument naming the rule it breaks, or std::filesystem::filesystem_error when the
// running version folder does not exist.
[[nodiscard]] std::filesystem::path checkCleanupSource(const std::filesystem::path& company,
                                                       const std::string& source);

}  // namespace broker
