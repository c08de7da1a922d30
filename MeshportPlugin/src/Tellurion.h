#pragma once

#include "PluginCore.h"

#include <map>
#include <memory>
#include <string>

class InstanceService;
class TellurionAPI;
class UpdateRoad;
namespace tl::platform {
class CrashHandler;
}
namespace meshport::platform {
class VersionFolderLock;
}

// The call object's plug-in object ("application/x-tellurion"): installs the crash handler,
// gathers the page parameters, works out its version and folders from where the library lies,
// runs the two start stages with the single-instance guard ("TellurionMutex"), reports failures
// to the page with a code and a text, and shuts down. Three kinds of instance, told apart by the
// element's parameters: a probe (none), an update instance ("latestVersion") and a normal one.
//
// Ownership: the kit owns it through a shared reference; it owns its crash-handler share, its
// instance guard, its version-folder lock and its update road; the scripting object
// (TellurionAPI) holds it only weakly.
//
// Thread: the browser's main thread only, like every operation of the kit's plug-in core.
class Tellurion : public FB::PluginCore {
 public:
  // Failure codes reported to the page.
  static constexpr int kErrorSearchFolder = 1001;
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
  // True once the second stage has taken the single-instance mutex in this object, until a
  // failure or the shutdown lets it go: only then may the call client be bound.
  bool hasPassedInstanceGuard() const { return mPassedInstanceGuard; }

  // The update road (built with the update); without one no update is ever needed.
  void setUpdateRoad(std::unique_ptr<UpdateRoad> road);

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
  std::unique_ptr<meshport::platform::VersionFolderLock> mVersionLock;
  std::unique_ptr<UpdateRoad> mUpdateRoad;
};
