#include "UpdateProcess.h"

#include "ArchiveFile.h"
#include "ExitCodes.h"
#include "InstallCheckpoints.h"
#include "InstallSteps.h"
#include "InstallationPaths.h"
#include "OpenFolder.h"
#include "StaleFolderCleanup.h"
#include "TLLogger.h"
#include "UpdateSignature.h"
#include "VersionStaging.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>
#include <system_error>

#include <iostream>
#include <sstream>
#include <stdexcept>

namespace {
constexpr const char* kCategory = "update";
// The lines of a refused command line carry the name of the run that parses it, which the log's
// readers know.
constexpr const char* kExecFunction = "UpdateProcess::exec";
constexpr const char* kSourcePrefix = "--source=";
constexpr const char* kDestinationPrefix = "--destination=";
constexpr const char* kZipPrefix = "--zip=";
constexpr const char* kCompatiblePrefix = "--compatible=";
// The only form that runs the cleanup mode: anything else ("--cleanup=false" included) is a
// command line the launcher never writes.
constexpr const char* kCleanupArgument = "--cleanup=true";

// The value of `argument` after `prefix`; throws when the argument does not start with it, so an
// argument in another place or of another name is refused instead of cut by position.
std::string valueOf(const char* argument, const char* prefix) {
  const std::string text(argument);
  const std::string expected(prefix);
  if (text.compare(0, expected.size(), expected) != 0) {
    throw std::invalid_argument("expected " + expected + "... in place of " + text);
  }
  return text.substr(expected.size());
}

// The most an archive may be, as the plug-in's download allows: what is unpacked at most, so no
// larger archive could be installed. It also bounds the private copy that the archive is read into.
constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t{4} << 30;
// The most of an archive the broker copies into memory, where the archive's folder takes no copy
// on disk: a real update is a few tens of MiB, and a copy in memory is memory the out-of-memory
// killer cannot take back while the broker runs.
constexpr std::uint64_t kMaxMemoryCopyBytes = std::uint64_t{256} << 20;

// The signature file of `archive`, read whole before any of the archive is read: a missing one
// counts as empty (the check then says "has 0 bytes"), an overlong one is named as such, anything
// else that keeps it from being read is named with its reason. False with `detail` when there is
// no signature to check with.
bool readSignature(const std::string& archive, std::string& signature, std::string& detail) {
  int error = 0;
  if (tlupdate::readSignatureFile(archive, signature, error)) return true;
  signature.clear();
  if (error == ENOENT) return true;
  detail = error == EFBIG ? "the signature has more than " + std::to_string(tlupdate::kSignatureBytes) + " bytes"
                          : "cannot read the signature " + archive + tlupdate::kSignatureSuffix + ": " +
                                tl::platform::regularFileFailure(error);
  return false;
}

// Reads the archive at `archive` once into a private copy, digests the copy once nothing can
// change it any more, and checks it against its signature file for `version`. Every later step
// reads the copy, never the path: a write into the file, a file renamed onto its name or a cut
// after this read changes nothing of what is unpacked, so what is checked is what is unpacked.
// The signature and the key are read and checked for what they can be without the archive
// first, so that no archive is copied without a signature of the right size.
// `file` is the copy (null when it could not be made).
tlupdate::SignatureCheck readAndVerifyArchive(const std::string& archive, const std::string& version,
                                              const std::string& keyFile,
                                              std::unique_ptr<broker::platform::ArchiveFile>& file,
                                              std::string& detail) {
  // The signature file is small and read whole: a change to it can only make the check fail.
  std::string signature;
  if (!readSignature(archive, signature, detail)) return tlupdate::SignatureCheck::NoSignature;
  const tlupdate::SignatureCheck form = tlupdate::checkBeforeDigest(signature, keyFile, detail);
  if (form != tlupdate::SignatureCheck::Valid) return form;
  using broker::platform::ArchiveFile;
  tlupdate::ArchiveDigest digest;
  ArchiveFile::Failure failure = ArchiveFile::Failure::Open;
  ArchiveFile::CopyPlace place;
  int error = 0;
  file = ArchiveFile::readOnce(
      archive, ArchiveFile::Bounds{kMaxArchiveBytes, kMaxMemoryCopyBytes},
      [&digest](const char* data, std::size_t size) { digest.add(data, size); }, place, failure, error);
  if (!file) {
    switch (failure) {
      case ArchiveFile::Failure::Open:
        detail = "cannot open the archive: " + tl::platform::regularFileFailure(error);
        return tlupdate::SignatureCheck::Unreadable;
      case ArchiveFile::Failure::TooLarge:
        detail = "the archive " + archive + " holds more than the " + std::to_string(kMaxArchiveBytes) +
                 " bytes an update may be: ";
        break;
      case ArchiveFile::Failure::TooLargeForMemory:
        detail = "the archive " + archive + " holds more than the " + std::to_string(kMaxMemoryCopyBytes) +
                 " bytes the broker copies into memory, where its folder takes no copy on disk (" +
                 (place.unnamedFileError != 0 ? std::string("no unnamed file there: ") +
                                                    std::strerror(place.unnamedFileError)
                                              : std::string("its file system keeps its files in memory")) +
                 "): ";
        break;
      case ArchiveFile::Failure::Copy: detail = "cannot copy the archive " + archive + ": "; break;
    }
    detail += std::strerror(error);
    return tlupdate::SignatureCheck::Unreadable;
  }
  if (place.inMemory) {
    TL_INFO_LOG(kCategory, "The update archive is copied into memory (at most "
                               << kMaxMemoryCopyBytes << " bytes): "
                               << (place.unnamedFileError != 0
                                       ? std::string("its folder takes no unnamed file: ") +
                                             std::strerror(place.unnamedFileError)
                                       : std::string("its file system keeps its files in memory")));
  }
  broker::passCheckpoint(broker::Checkpoint::ArchiveRead);
  tlupdate::Digest value{};
  if (!digest.finish(value)) {
    detail = "cannot digest the archive " + archive;
    return tlupdate::SignatureCheck::Unreadable;
  }
  return tlupdate::verifyDigest(value, version, signature, keyFile, detail);
}

// What made a step fail, where the step's own lines do not say it: after the run's line for the
// failed step, so that the lines the log's readers know stand together.
void logFailureDetail(const std::string& detail) {
  if (!detail.empty()) TL_LOG_AS(TL_ERROR, kCategory, kExecFunction, detail);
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
  TL_LOG_AS(TL_ERROR, kCategory, kExecFunction,
            "Exception: parsing parameters to update function, argc = " << mArgc);
  // Whoever starts the broker writes its arguments: the line shows them escaped and cut, whatever
  // their number and size.
  std::ostringstream arguments;
  for (int i = 0; i < mArgc; ++i) arguments << i << ": " << mArgv[i] << ", ";
  TL_LOG_AS(TL_ERROR, kCategory, kExecFunction, arguments.str());
  TL_LOG_AS(TL_ERROR, kCategory, kExecFunction, "Exception = " << failure.what());
  return broker::kParseFailure;
}

int UpdateProcess::exec() {
  try {
    if (mArgc == 3) {
      mSource = valueOf(mArgv[1], kSourcePrefix);
      if (std::string(mArgv[2]) != kCleanupArgument) {
        throw std::invalid_argument(std::string("expected ") + kCleanupArgument + " in place of " + mArgv[2]);
      }
      return broker::cleanupStalePluginFolders(
          broker::checkCleanupSource(broker::companyFolder(), mSource).string());
    }
    if (mArgc != 5) throw std::invalid_argument("wrong number of arguments");
    mSource = valueOf(mArgv[1], kSourcePrefix);
    mDestination = valueOf(mArgv[2], kDestinationPrefix);
    mZip = valueOf(mArgv[3], kZipPrefix);
    // Any value that holds the word counts, as the launcher's own "true" does.
    mCompatible = valueOf(mArgv[4], kCompatiblePrefix).find("true") != std::string::npos;
    TL_INFO_LOG(kCategory, "source =" << mSource);
    TL_INFO_LOG(kCategory, "destination =" << mDestination);
    TL_INFO_LOG(kCategory, "zip=" << mZip);
    TL_INFO_LOG(kCategory, "compatible=" << (mCompatible ? "true" : "false"));
  } catch (const std::exception& e) {
    return refuseArguments(e);
  }

  if (mSource.empty() || mDestination.empty() || mZip.empty()) {
    TL_ERROR_LOG(kCategory, "Wrong parameters source=" << mSource << ", destination="
                                                       << mDestination
                                                       << " zipfile=" << mZip);
    return broker::kEmptyParameter;
  }
  // Checked before anything changes: the steps delete and replace what these values name.
  broker::UpdatePaths paths;
  try {
    paths = broker::checkUpdatePaths(broker::companyFolder(), mSource, mDestination, mZip);
  } catch (const std::exception& e) {
    return refuseArguments(e);
  }
  TL_INFO_LOG(kCategory, mCompatible);

  // Before anything changes: only an archive signed with the running version's update key, for
  // the version it is installed as, is installed, whoever started the broker. The archive is read
  // once: neither a file put in its place nor bytes written into it after the check are read.
  std::string detail;
  const std::string keyFile = paths.source + tlupdate::kUpdateKeyFile;
  const std::filesystem::path newFolder = broker::versionFolderOf(paths.destination);
  std::unique_ptr<broker::platform::ArchiveFile> file;
  const tlupdate::SignatureCheck check =
      readAndVerifyArchive(paths.zip, newFolder.filename().string(), keyFile, file, detail);
  if (check != tlupdate::SignatureCheck::Valid) {
    TL_ERROR_LOG(kCategory, "Error: " << broker::kCannotOpenArchive << " , the update archive "
                                      << paths.zip
                                      << " is refused: " << detail);
    // Kept, as after any failure: the next download replaces it.
    return broker::kCannotOpenArchive;
  }
  TL_INFO_LOG(kCategory, "The update archive is signed with the update key");

  // The whole installation is built beside the version folder and moved into it only when
  // whole, so that a failure leaves nothing that a later attempt would trip over. The first step
  // that needs it makes it, and reports it when it cannot.
  broker::VersionStaging staging(newFolder);
  if (mCompatible) {
    int result = broker::copyFilesAndFolders(paths.source, paths.destination, staging);
    if (result != 0) {
      TL_ERROR_LOG(kCategory, "Error: " << result << " , performing compatible update.");
      return result;
    }
  }
  std::string failureDetail;
  int result = broker::extractVZfile(paths.destination, *file, paths.zip, staging, failureDetail);
  if (result != 0) {
    TL_ERROR_LOG(kCategory, "Error: " << result << " , extracing vz file=" << mZip
                                      << " , to " << mDestination);
    logFailureDetail(failureDetail);
    return result;
  }
  result = broker::moveDXQFilesToCorrectPath(paths.destination, staging, failureDetail);
  if (result != 0) {
    TL_ERROR_LOG(kCategory, "Error: " << result << " , placing files under their correct locations");
    logFailureDetail(failureDetail);
    return result;
  }
  broker::removeArchive(paths.zip);
  TL_INFO_LOG(kCategory, "~~~Update completed successfully!~~~");
  return broker::kSuccess;
}
