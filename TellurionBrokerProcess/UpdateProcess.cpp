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
    : mArgc(argc), mArgv(argv), mCompatible(false) {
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
  TL_ERROR_LOG(kCategory, "Exception: parsing parameters to update function, argc = " << mArgc);
  std::ostringstream arguments;
  for (int i = 0; i < mArgc; ++i) arguments << i << ": " << mArgv[i] << ", ";
  TL_ERROR_LOG(kCategory, arguments.str());
  TL_ERROR_LOG(kCategory, "Exception = " << failure.what());
  return broker::kParseFailure;
}

int UpdateProcess::exec() {
  try {
    if (mArgc == 3 && contains(mArgv[1], "source") && contains(mArgv[2], "cleanup")) {
      mSource = std::string(mArgv[1]).substr(kSourcePrefix);
      return broker::cleanupStalePluginFolders(
          broker::checkCleanupSource(broker::companyFolder(), mSource).string());
    }
    if (mArgc != 5) throw std::invalid_argument("wrong number of arguments");
    mSource = std::string(mArgv[1]).substr(kSourcePrefix);
    mDestination = std::string(mArgv[2]).substr(kDestinationPrefix);
    mZip = std::string(mArgv[3]).substr(kZipPrefix);
    mCompatible = contains(mArgv[4], "true");
    TL_INFO_LOG(kCategory, "source =" << mSource);
    TL_INFO_LOG(kCategory, "destination =" << mDestination);
    TL_INFO_LOG(kCategory, "zip=" << mZip);
    TL_INFO_LOG(kCategory, "compatible=" << (mCompatible ? "true" : "false"));
  } catch (const std::exception& e) {
    return refuseArguments(e);
  }

  if (mSource.empty() || mDestination.empty() || mZip.empty()) {
    TL_ERROR_LOG(kCategory, "Wrong parameters source=" << mSource << ", destination=" << mDestination
                                                       << " zipfile=" << mZip);
    return broker::kEmptyParameter;
  }
  // Checked before anything changes: the steps delete and replace what these values name. The
  // checked paths are absolute, as the extraction changes the working folder.
  broker::UpdatePaths paths;
  try {
    paths = broker::checkUpdatePaths(broker::companyFolder(), mSource, mDestination, mZip);
  } catch (const std::exception& e) {
    return refuseArguments(e);
  }
  TL_INFO_LOG(kCategory, mCompatible);

  if (mCompatible) {
    int result = broker::copyFilesAndFolders(paths.source, paths.destination);
    if (result != 0) {
      TL_ERROR_LOG(kCategory, "Error: " << result << " , performing compatible update.");
      return result;
    }
  }
  int result = broker::extractVZfile(paths.destination, paths.zip);
  if (result != 0) {
    TL_ERROR_LOG(kCategory, "Error: " << result << " , extracing vz file=" << mZip << " , to "
                                      << mDestination);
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
