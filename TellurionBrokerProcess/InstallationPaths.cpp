#include "InstallationPaths.h"

#include "InstallSteps.h"
#include "TLSystemUtility.h"
#include "TLUtility.h"

#include <optional>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace broker {
namespace {

constexpr const char* kProductName = "Tellurion";

// The absolute form of `path` with links and "." or ".." levels resolved as far as it exists.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) throw std::invalid_argument(path.string() + ": " + ec.message());
  return real;
}

bool liesBelow(const fs::path& path, const fs::path& folder) {
  fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// A version folder is named by a version number, as typed and once resolved (a link from one
// version name to another folder does not pass), and sits directly in the product folder.
fs::path checkVersionFolder(const fs::path& company, const fs::path& folder, const char* what) {
  if (!TLUtility::isVersionNumber(folder.filename().string())) {
    throw std::invalid_argument(std::string(what) + " is not a version folder: " + folder.string());
  }
  std::error_code ec;
  fs::path real = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  // A name too long for a folder names neither a folder nor a link: the installation fails
  // where its folder is made (1016), as for any folder that cannot be made.
  if (ec == std::errc::filename_too_long) {
    real = resolved(folder.parent_path()) / folder.filename();
  } else if (ec) {
    throw std::invalid_argument(folder.string() + ": " + ec.message());
  }
  if (real.parent_path() != company / kProductName || real.filename() != folder.filename()) {
    throw std::invalid_argument(std::string(what) + " is not a version folder in " +
                                (company / kProductName).string() + ": " + folder.string());
  }
  return real;
}

}  // namespace

fs::path companyFolder() {
  const std::string folder = TLSystemUtility::getCompanyFolder();
  if (folder.empty()) throw std::invalid_argument("no per-user company folder");
  return resolved(folder);
}

UpdatePaths checkUpdatePaths(const fs::path& company, const std::string& source,
                             const std::string& destination, const std::string& zip) {
  UpdatePaths paths;
  paths.source = checkVersionFolder(company, versionFolderOf(source), "source").string() + "/";
  const fs::path newFolder = checkVersionFolder(company, versionFolderOf(destination), "destination");
  paths.destination = newFolder.string() + "/";
  // Installing the running version again would overwrite it in place, and an older one would
  // remove the newer versions at its next start.
  const fs::path runningFolder = versionFolderOf(paths.source);
  const std::optional<int> order = TLUtility::compareVersionNumbers(newFolder.filename().string(),
                                                                    runningFolder.filename().string());
  if (!order || *order <= 0) {
    throw std::invalid_argument("destination " + destination + " is not newer than source " + source);
  }
  const fs::path archive = resolved(zip);
  if (!liesBelow(archive, company)) {
    throw std::invalid_argument("zip is not in " + company.string() + ": " + zip);
  }
  paths.zip = archive.string();
  return paths;
}

fs::path checkCleanupSource(const fs::path& company, const std::string& source) {
  const fs::path given(source);
  const fs::path pluginFile = given.filename();
  if (pluginFile.empty() || pluginFile == "." || pluginFile == "..") {
    throw std::invalid_argument("source does not name a plug-in file: " + source);
  }
  // The running version may be reached through a link; its real folder is the one to keep, and
  // the folder above that one, not the link's, holds the versions to delete.
  const fs::path versionFolder = fs::canonical(fs::absolute(given.parent_path()));
  if (versionFolder.parent_path() != company / kProductName ||
      !TLUtility::isVersionNumber(versionFolder.filename().string())) {
    throw std::invalid_argument("source is not in a version folder of " +
                                (company / kProductName).string() + ": " + source);
  }
  return versionFolder / pluginFile;
}

}  // namespace broker
