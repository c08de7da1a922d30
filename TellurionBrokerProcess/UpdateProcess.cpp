#include "UpdateProcess.h"

#include "ExitCodes.h"
#include "InstallSteps.h"
#include "InstallationPaths.h"
#include "StaleFolderCleanup.h"
#include "TLLogger.h"

#include <iostream>
#include <sstream>
#include <stdexcept>

namespace {
constexpr const char* kCategory = "update";
// Prefix lengths: the values are cut by position, as the launcher always writes them in order.
constexpr std::size_t kSourcePrefix = 9;        // "--source="
constexpr std::size_t kDestinationPrefix = 14;  // "--destination="
constexpr std::size_t kZipPrefix = 6;           // "--zip="

bool contains(const char* text, const char* part) {
  return std::string(text).find(part) != std::string::npos;
}
}  // namespace

UpdateProcess::UpdateProcess(int argc, char** argv)
    : argc(argc), argv(argv), compatible(false) {
  TL_INFO_LOG(kCategory, "");
}

UpdateProcess::~UpdateProcess() { TL_INFO_LOG(kCategory, ""); }

void UpdateProcess::printUsage() const {
  std::cout << "TellurionBrokerProcess.exe --source=\"current path of the plugin\"\n"
            << "--destination=\"destination path of the plugin\"\n"
            << "--zip=\"file location of the update\"\n"
            << "--compatible=<bool>\"\n"
            << std::endl;
}

int UpdateProcess::refuseArguments(const std::exception& failure) const {
  printUsage();
  TL_ERROR_LOG(kCategory, "Exception: parsing parameters to update function, argc = " << argc);
  std::ostringstream arguments;
  for (int i = 0; i < argc; ++i) arguments << i << ": " << argv[i] << ", ";
  TL_ERROR_LOG(kCategory, arguments.str());
  TL_ERROR_LOG(kCategory, "Exception = " << failure.what());
  return broker::kParseFailure;
}

int UpdateProcess::exec() {
  try {
    if (argc == 3 && contains(argv[1], "source") && contains(argv[2], "cleanup")) {
      source = std::string(argv[1]).substr(kSourcePrefix);
      return broker::cleanupStalePluginFolders(
          broker::checkCleanupSource(broker::companyFolder(), source).string());
    }
    if (argc != 5) throw std::invalid_argument("wrong number of arguments");
    source = std::string(argv[1]).substr(kSourcePrefix);
    destination = std::string(argv[2]).substr(kDestinationPrefix);
    zip = std::string(argv[3]).substr(kZipPrefix);
    compatible = contains(argv[4], "true");
    TL_INFO_LOG(kCategory, "source =" << source);
    TL_INFO_LOG(kCategory, "destination =" << destination);
    TL_INFO_LOG(kCategory, "zip=" << zip);
    TL_INFO_LOG(kCategory, "compatible=" << (compatible ? "true" : "false"));
  } catch (const std::exception& e) {
    return refuseArguments(e);
  }

  if (source.empty() || destination.empty() || zip.empty()) {
    TL_ERROR_LOG(kCategory, "Wrong parameters source=" << source << ", destination=" << destination
                                                       << " zipfile=" << zip);
    return broker::kEmptyParameter;
  }
  // Checked before anything changes: the steps delete and replace what these values name. The
  // checked paths are absolute, as the extraction changes the working folder.
  broker::UpdatePaths paths;
  try {
    paths = broker::checkUpdatePaths(broker::companyFolder(), source, destination, zip);
  } catch (const std::exception& e) {
    return refuseArguments(e);
  }
  TL_INFO_LOG(kCategory, compatible);

  if (compatible) {
    int result = broker::copyFilesAndFolders(paths.source, paths.destination);
    if (result != 0) {
      TL_ERROR_LOG(kCategory, "Error: " << result << " , performing compatible update.");
      return result;
    }
  }
  int result = broker::extractVZfile(paths.destination, paths.zip);
  if (result != 0) {
    TL_ERROR_LOG(kCategory, "Error: " << result << " , extracing vz file=" << zip << " , to "
                                      << destination);
    return result;
  }
  result = broker::moveDXQFilesToCorrectPath(paths.destination);
  if (result != 0) {
    TL_ERROR_LOG(kCategory, "Error: " << result << " , placing files under their correct locations");
    return result;
  }
  TL_INFO_LOG(kCategory, "~~~Update completed successfully!~~~");
  return broker::kSuccess;
}
