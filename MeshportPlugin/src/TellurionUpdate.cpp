// The update road of the call object (Tellurion): the update part of the two start stages, the
// archive's download through the browser, its signature check, saving and hand-off to the update
// launcher, and the clean-up of old logs and older versions. Browser's main thread.
#include "Tellurion.h"

#include "BrowserStreamHandler.h"
#include "FunctionTimer.h"
#include "ReplacingFile.h"
#include "StaleVersionCleanup.h"
#include "TLBrokerUtility.h"
#include "TLLogger.h"
#include "TLSystemUtility.h"
#include "TellurionAPI.h"
#include "UpdateSignature.h"
#include "UpdateVersions.h"
#include "ThreadSignalStack.h"

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {
const char* const kCategory = "update";
const char* const kLatestVersionKey = "latestVersion";
const char* const kLatestVersionURLKey = "latestVersionURL";
const char* const kCompatibleVersionKey = "compatibleVersion";
const char* const kCompatibleVersionURLKey = "compatibleVersionURL";
const char* const kUpdateKey = "update";
const char* const kDownloadName = "download.vz";
// The browser verifies an https:// server; any other scheme would let the network choose the
// archive.
const char* const kRequiredScheme = "https://";
// The archive arrives through the browser's own stream, not from its cache, in one pass.
constexpr size_t kStreamBufferBytes = 256 * 1024;

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

bool isHttps(const std::string& address) { return address.rfind(kRequiredScheme, 0) == 0; }

void removeFile(const std::string& path) {
  boost::system::error_code ec;
  boost::filesystem::remove(path, ec);
}
}  // namespace

void Tellurion::createUpdateLauncher() {
  try {
    mLauncher = std::make_shared<TLBrokerUtility>(mLibraryFolder, mPluginFolder);
  } catch (const std::exception& e) {
    TL_ERROR_LOG(kCategory, "Cannot create the update launcher: " << e.what());
    return;
  }
  mLauncher->setParams(mParams);
  // The launcher's thread reports a failed installation; the page hears of it on this thread,
  // and only while the object lives.
  std::weak_ptr<FB::PluginCore> self = weakSelf();
  FB::BrowserHostPtr host = getHost();
  if (!host) return;
  mLauncher->setFailureHook([self, host](int result, const std::string& message) {
    host->scheduleOnMainThread([self, result, message]() {
      if (auto plugin = std::static_pointer_cast<Tellurion>(self.lock())) {
        plugin->failPlugin(result, message);
      }
    });
  });
}

void Tellurion::decideUpdate() {
  createUpdateLauncher();
  const std::string latest = mParams[kLatestVersionKey];
  const std::string latestURL = mParams[kLatestVersionURLKey];
  const std::string compatible = mParams[kCompatibleVersionKey];
  const std::string compatibleURL = mParams[kCompatibleVersionURLKey];
  bool needed = !latestURL.empty() && !latest.empty() && FNeedsUpdate(mVersion, latest);
  mUseCompatible = compatible != latest && isVersionAtLeast(mVersion, compatible);
  const std::string& address = mUseCompatible ? compatibleURL : latestURL;
  if (needed && !isHttps(address)) {
    TL_WARN_LOG(kCategory, "Refusing to update from " << address << ": only " << kRequiredScheme
                                                      << " addresses are used");
    needed = false;
  }
  TL_INFO_LOG(kCategory, "Does the xml say we need to update = " << (needed ? "true" : "false"));

  if (!needed && mIsUpdatePlugin && getBrowserName() == "IE" && mLauncher) {
    joinCleanupThread();
    std::shared_ptr<TLBrokerUtility> launcher = mLauncher;
    mCleanupThread = tl::platform::startThread<std::thread>([launcher]() { (void)launcher->cleanup(); });
  }

  const bool enabled = mParams[kUpdateKey] != "false";
  TL_INFO_LOG(kCategory, "Is update enabled? = " << (enabled ? "true" : "false"));
  if (!enabled) needed = false;
  TL_INFO_LOG(kCategory, "Are we trying to update? = " << (needed ? "true" : "false"));
  mUpdateNeeded = needed;
  cleanup();
}

void Tellurion::joinCleanupThread() {
  if (mCleanupThread.joinable()) mCleanupThread.join();
}

void Tellurion::startUpdateDownload() {
  const std::string company = TLSystemUtility::getCompanyFolder();
  mDownloadLocation = company + kDownloadName;
  const std::string address =
      mUseCompatible ? mParams[kCompatibleVersionURLKey] : mParams[kLatestVersionURLKey];
  if (company.empty()) {
    failPlugin(kErrorCannotSaveUpdate,
               "Failed to save encoder update to file system, path = " + mDownloadLocation);
    return;
  }
  startUpdate(mDownloadLocation, address);
}

void Tellurion::startUpdate(const std::string& location, const std::string& address) {
  TL_WARN_LOG(kCategory, "Starting download of updates from url = " << address
                             << ", saveLocation = " << location);
  std::weak_ptr<FB::PluginCore> self = weakSelf();
  BrowserStreamHandler::Completion completion = [self, address, location](
                                                    BrowserStreamHandler::Outcome outcome,
                                                    const std::string& detail,
                                                    const std::optional<tlupdate::Digest>& digest) {
    if (auto plugin = std::static_pointer_cast<Tellurion>(self.lock())) {
      plugin->UpdateCallback(outcome, detail, digest, address, location);
    }
  };
  std::weak_ptr<TellurionAPI> scripting = api();
  BrowserStreamHandler::ProgressCallback progress = [scripting](int percent) {
    if (auto target = scripting.lock()) target->downloadProgress(percent);
  };
  mDownloadHandler =
      std::make_shared<BrowserStreamHandler>(location, std::move(completion), std::move(progress));
  if (const FB::BrowserHostPtr& host = getHost()) {
    (void)host->createStream(address, mDownloadHandler, false, false, kStreamBufferBytes);
  }
}

void Tellurion::UpdateCallback(BrowserStreamHandler::Outcome outcome, const std::string& detail,
                               const std::optional<tlupdate::Digest>& digest,
                               const std::string& address, const std::string& location) {
  using Outcome = BrowserStreamHandler::Outcome;
  if (outcome == Outcome::StreamFailed || outcome == Outcome::TooLarge) {
    TL_ERROR_LOG(kCategory, "Error: " << kErrorCannotDownloadUpdate << "  -PLUGIN_CANT_DOWNLOAD_UPDATEVZ");
    TL_ERROR_LOG(kCategory, "Download failed for url = " << address);
    // What arrived before the break is no archive.
    removeFile(location);
    failPlugin(kErrorCannotDownloadUpdate, "Failed to download the update from location = " + address);
    return;
  }
  if (outcome == Outcome::CannotOpen) {
    logCannotOpen(location, detail);
    failPlugin(kErrorCannotSaveUpdate, "Failed to save encoder update to file system, path = " + location);
    return;
  }
  if (outcome == Outcome::WriteFailed) {
    failSave(location, detail);
    return;
  }
  TL_INFO_LOG("udpate", "Download complete from url = " << address);
  // The archive is installed only with its signature, which lies beside it on the server.
  const std::string signatureAddress = address + tlupdate::kSignatureSuffix;
  std::weak_ptr<FB::PluginCore> self = weakSelf();
  FB::HttpCallback signatureDone = [self, digest, address, location](
                                       bool ok, const FB::HeaderMap&,
                                       const std::shared_ptr<uint8_t[]>& signature,
                                       size_t signatureSize) {
    if (auto plugin = std::static_pointer_cast<Tellurion>(self.lock())) {
      plugin->onSignatureDownloaded(ok, signature, signatureSize, digest, address, location);
    }
  };
  // Anything longer than a signature is none: it is refused as it arrives, not collected.
  mSignatureHandler = std::make_shared<FB::SimpleStreamHelper>(std::move(signatureDone),
                                                               tlupdate::kSignatureBytes,
                                                               tlupdate::kSignatureBytes);
  if (const FB::BrowserHostPtr& host = getHost()) {
    (void)host->createStream(signatureAddress, mSignatureHandler, false, false, kStreamBufferBytes);
  }
}

void Tellurion::onSignatureDownloaded(bool success, const std::shared_ptr<uint8_t[]>& signature,
                                      size_t signatureSize,
                                      const std::optional<tlupdate::Digest>& digest,
                                      const std::string& address, const std::string& location) {
  if (!success) {
    failDownload(address, location, "no signature at " + address + tlupdate::kSignatureSuffix);
    return;
  }
  if (!digest) {
    failDownload(address, location, "the archive's digest could not be made");
    return;
  }
  // The digest was made of the blocks as they were written, so the file is not read again. The
  // signature must be for the version that the launcher installs the archive as.
  std::string detail;
  const std::string keyFile = mPluginFolder + "/" + tlupdate::kUpdateKeyFile;
  const std::string signatureBytes(reinterpret_cast<const char*>(signature.get()), signatureSize);
  if (tlupdate::verifyDigest(*digest, mParams[kLatestVersionKey], signatureBytes, keyFile, detail) !=
      tlupdate::SignatureCheck::Valid) {
    failDownload(address, location, detail);
    return;
  }
  TL_INFO_LOG(kCategory, "The update from " << address << " is signed with the update key");

  const std::string signatureLocation = location + tlupdate::kSignatureSuffix;
  if (!saveDownload(signature.get(), signatureSize, signatureLocation)) {
    failSave(location, "cannot save " + signatureLocation);
    return;
  }
  TL_INFO_LOG(kCategory, "Download saved as " << location);
  if (mLauncher) {
    // A compatible archive carries only what changed since the versions it is meant for:
    // unpacked alone it would leave a version without its unchanged files, so the broker first
    // copies the running version.
    mLauncher->setCompatible(mUseCompatible);
    mLauncher->onDownloadComplete(location);
  }
}

bool Tellurion::saveDownload(const uint8_t* data, size_t size, const std::string& path) {
  File file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) {
    const int error = errno;
    logCannotOpen(path, std::string("cannot open ") + path + " (" + std::strerror(error) + ")");
    return false;
  }
  // A short write or a failed close (the data reaching the disk) leaves a damaged file, which
  // must never be handed on as if whole.
  const bool written = size == 0 || std::fwrite(data, 1, size, file.get()) == size;
  const int writeError = errno;
  const bool closed = std::fclose(file.release()) == 0;
  if (!written || !closed) {
    TL_ERROR_LOG(kCategory, "Error: " << kErrorCannotSaveUpdate << " --PLUGIN_CANT_SAVE_UPDATEVZ");
    TL_ERROR_LOG(kCategory, "Unable to write " << path << " ("
                                << std::strerror(written ? errno : writeError) << ")");
    return false;
  }
  return true;
}

void Tellurion::logCannotOpen(const std::string& path, const std::string& detail) {
  TL_ERROR_LOG(kCategory, "Error: " << kErrorCannotSaveUpdate << " --PLUGIN_CANT_SAVE_UPDATEVZ");
  TL_ERROR_LOG(kCategory, "Unable to open stream = " << path);
  TL_ERROR_LOG(kCategory, detail);
}

void Tellurion::failSave(const std::string& location, const std::string& detail) {
  TL_ERROR_LOG(kCategory, "Error: " << kErrorCannotSaveUpdate << " --PLUGIN_CANT_SAVE_UPDATEVZ: " << detail);
  // A partly written archive must never be taken for a whole one.
  removeFile(location);
  removeFile(location + tlupdate::kSignatureSuffix);
  failPlugin(kErrorCannotSaveUpdate, "Failed to save encoder update to file system, path = " + location);
}

void Tellurion::failDownload(const std::string& address, const std::string& location,
                             const std::string& reason) {
  TL_ERROR_LOG(kCategory, "Error: " << kErrorCannotDownloadUpdate
                                    << "  -PLUGIN_CANT_DOWNLOAD_UPDATEVZ: the update is not signed with the update key: "
                                    << reason);
  // An archive of an earlier run must not be taken for this one's.
  removeFile(location);
  removeFile(location + tlupdate::kSignatureSuffix);
  failPlugin(kErrorCannotDownloadUpdate,
             "The update from location = " + address + " is not signed with the update key: " + reason);
}

void Tellurion::cleanup() {
  FunctionTimer timer("Tellurion::cleanup");
  try {
    TLSystemUtility::cleanUpLogs(TLLogger::instance().getLogDirectory());
  } catch (const std::exception& e) {
    TL_ERROR_LOG(kCategory, "Cannot clean up the logs: " << e.what());
  }
  // A download whose browser was killed leaves its file of its own, which no later download
  // reuses; one under way (in this browser or another) holds its file and is left.
  const std::string company = TLSystemUtility::getCompanyFolder();
  if (!company.empty()) {
    for (const std::string& removed : ReplacingFile::removeAbandoned(company + kDownloadName)) {
      TL_INFO_LOG(kCategory, "Removed the unfinished download " << removed);
    }
  }
  if (getBrowserName() == "IE") {
    TL_INFO_LOG("udpate", "Browser is IE - don't try to delete the stale plugins. On update IE doesn't unload the old plugin so we will be deleting an updated plugin.");
    return;
  }
  TL_INFO_LOG(kCategory, "Cleaning up old plugin versions ...");
  try {
    const boost::filesystem::path library(getFSPath());
    const boost::filesystem::path running = boost::filesystem::canonical(library.parent_path());
    (void)tlupdate::removeStaleVersions(running.string(), library.filename().string(),
                                        [](TLLogLevel level, const std::string& text) {
                                          TL_LOG_AS(level, kCategory, "Tellurion::cleanup", text);
                                        });
  } catch (const std::exception& e) {
    // The start goes on: a clean-up that cannot run is tried again by the next start.
    TL_ERROR_LOG(kCategory, "Cannot clean up old plugin versions: " << e.what());
  }
}
