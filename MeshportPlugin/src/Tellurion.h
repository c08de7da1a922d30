#pragma once

#include "BrowserStreamHandler.h"
#include "PluginCore.h"
#include "SimpleStreamHelper.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class InstanceService;
class TLBrokerUtility;
class TellurionAPI;
namespace tl::platform {
class CrashHandler;
}

// The call object's plug-in object ("application/x-tellurion"): installs the crash handler,
// gathers the page parameters, works out its version and folders from where the library lies,
// runs the two start stages with the single-instance guard ("TellurionMutex"), reports failures
// to the page with a code and a text, and shuts down. Three kinds of instance, told apart by the
// element's parameters: a probe (none), an update instance ("latestVersion") and a normal one.
//
// The update road (TellurionUpdate.cpp): every instance decides whether its version must be
// replaced and tidies the installation at start; an update instance downloads the archive through
// the browser, checks its signature and hands it to the update launcher (TLBrokerUtility).
//
// Ownership: the kit owns it through a shared reference; it owns its crash-handler share, its
// instance guard, its update launcher, its download handlers and its
// clean-up thread (joined at destruction); the scripting object (TellurionAPI) holds it only
// weakly, and so do the download handlers' callbacks (a stream may outlive the object).
//
// The version folder (plug-in folder) is kept in use by the library while it is loaded
// (PluginFactory), not by the object: a browser keeps the library between objects.
//
// Thread: the browser's main thread only, like every operation of the kit's plug-in core; the
// launcher's failure notice is carried to it through the browser host.
class Tellurion : public FB::PluginCore {
 public:
  // Failure codes reported to the page.
  static constexpr int kErrorSearchFolder = 1001;
  static constexpr int kErrorCannotSaveUpdate = 1010;
  static constexpr int kErrorCannotDownloadUpdate = 1011;
  static constexpr int kErrorAnotherInstance = 1023;
  static constexpr const char* kAnotherInstanceMessage =
      "Another instance of the plugin detected, shutting down this instance.";

  Tellurion();
  ~Tellurion() override;

  // Class-wide hooks of the factory's global set-up and tear-down: an entry line each.
  static void StaticInitialize();
  static void StaticDeinitialize();
  // The crash handler's dump callback: logs the result and returns `succeeded`.
  static bool DumpCallback(const char* dumpFolder, const char* dumpId, void* context,
                           bool succeeded);

  // First start stage (the kit, once) and second (the page's "onCallbacksRegistered").
  void onPluginReady() override;
  void onCallbacksRegistered();
  void shutdown() override;

  // Reports a failure: releases the mutex, writes "Error: <code> , <message>" to the page's
  // console and fires "ondownloadFail" and "ononPluginFail".
  void failPlugin(int code, const std::string& message);
  // Writes the text to the page's console (nothing without a browser host).
  void htmlLog(const std::string& text);

  std::string getQueryParam(const std::string& key);
  std::string getPluginFolder() const { return mPluginFolder; }
  std::string getVersion();
  bool isUpdatePlugin() const { return mIsUpdatePlugin; }
  bool isUpdateNeeded() const { return mUpdateNeeded; }
  bool isProbe() const { return mIsDummyPlugin; }
  // The call client may be bound only while this object holds the single-instance mutex: true
  // when it holds it, taken now unless the second stage (or an earlier "init") took it already,
  // also again after a shutdown let it go. False when another holder has it, which has then been
  // reported to the page as failure 1023.
  bool takeInstanceGuard();

  // Starts the download of the update archive at `address` (an https:// address), to be saved
  // at `location`; returns at once, the stream's events arrive later on this thread.
  void startUpdate(const std::string& location, const std::string& address);
  // The archive's completion (the archive written to `location` as it arrived, `digest` made of
  // the same bytes): when saved, fetches its signature ("<address>.sig"), checks it against the
  // digest and hands the archive off; any failure is reported to the page (1010, 1011) and the
  // archive removed.
  void UpdateCallback(BrowserStreamHandler::Outcome outcome, const std::string& detail,
                      const std::optional<tlupdate::Digest>& digest, const std::string& address,
                      const std::string& location);
  // Removes old log files and, outside Internet Explorer, the folders of older versions.
  void cleanup();

 protected:
  FB::JSAPIPtr createJSAPI() override;

 private:
  void initPaths();
  void checkIfDummyPlugin();
  void checkIfUpdatePlugin();
  void collectParameters();
  void logParameters() const;
  bool isAnotherInstanceRunning();
  bool initPluginInstanceMutex();
  void removePluginInstanceMutex();
  void onAnotherInstanceDetected();
  void releaseLibraries();
  std::shared_ptr<TellurionAPI> api();
  // TellurionUpdate.cpp: the update part of the two start stages and its steps.
  void createUpdateLauncher();
  void decideUpdate();
  void startUpdateDownload();
  void onSignatureDownloaded(bool success, const std::shared_ptr<uint8_t[]>& signature,
                             size_t signatureSize, const std::optional<tlupdate::Digest>& digest,
                             const std::string& address, const std::string& location);
  // The two lines of an archive file that cannot be opened, then `detail` (the system's reason).
  void logCannotOpen(const std::string& path, const std::string& detail);
  void failSave(const std::string& location, const std::string& detail);
  [[nodiscard]] bool saveDownload(const uint8_t* data, size_t size, const std::string& path);
  void failDownload(const std::string& address, const std::string& location,
                    const std::string& reason);
  void joinCleanupThread();

  std::shared_ptr<tl::platform::CrashHandler> mCrashHandler;
  std::string mLibraryFolder;  // ends with a separator
  std::string mVersion;
  std::string mPluginFolder;   // no trailing separator
  std::map<std::string, std::string> mParams;
  bool mUpdateNeeded = false;
  bool mIsDummyPlugin = false;
  bool mIsUpdatePlugin = false;
  bool mCallbacksRegistered = false;
  bool mPassedInstanceGuard = false;
  std::shared_ptr<InstanceService> mInstanceService;
  std::shared_ptr<TLBrokerUtility> mLauncher;
  std::shared_ptr<BrowserStreamHandler> mDownloadHandler;
  std::shared_ptr<FB::SimpleStreamHelper> mSignatureHandler;
  bool mUseCompatible = false;
  std::string mDownloadLocation;
  // The broker's clean-up run in Internet Explorer: it waits for a program, so never on the
  // browser's main thread.
  std::thread mCleanupThread;
};
