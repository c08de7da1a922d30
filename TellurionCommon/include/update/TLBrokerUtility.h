#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class IAVCCallbackDispatch;

// The update launcher: installs a downloaded update of the browser plug-ins by running the update
// broker, re-registering the plug-in libraries and registering the native-messaging host of the
// new version, each as a program of the running version's "lib" folder started from an argument
// vector (never a shell). Logs under "update".
//
// Ownership: the launcher owns its update threads; stop() and the destructor wait for them, so
// letting go during an update waits until its programs have ended. Neither may run on the update
// thread (inside the success notice).
// Threads: the owner's thread calls the setters, onDownloadComplete and cleanup; the update
// thread reads a copy of the settings taken when registerForWin starts and calls
// IAVCCallbackDispatch::onPluginUpdate on itself, only after the whole sequence succeeded.
class TLBrokerUtility {
 public:
  // Results of launchProcess (and of registerForWin and cleanup, which pass them on).
  static constexpr int kLaunchFailed = 1012;        // not started, or refused before starting
  static constexpr int kExitCodeUnreadable = 1013;  // ended by a signal, or killed after kChildWaitLimit
  static constexpr int kExitedWithError = 1014;     // exit status other than 0 (only logged)
  static constexpr int kWaitFailed = 1015;

  // A program still running after this long is killed: a hung broker or registration program
  // must not hold an update, or a clean-up the browser waits for, for ever. An installation of
  // a whole version takes a few seconds.
  static constexpr std::chrono::milliseconds kChildWaitLimit{60000};

  // Told when an update fails after its download: the result (1012..1015) and a text that names
  // the failing program and its own exit code (the broker's code as the broker returned it).
  // Called on the update thread.
  using FailureHook = std::function<void(int result, const std::string& message)>;

  // Programs in the "lib" folder of every installed version.
  static constexpr const char* kBrokerProgram = "TellurionBrokerProcess";
  static constexpr const char* kPluginRegistrar = "tl_register_plugin";  // stands in for regsvr32
  static constexpr const char* kHostRegistrar = "tl_register_host";      // stands in for REG
  // Libraries registered with the browsers.
  static constexpr const char* kPluginLibrary = "npTellurion.so";
  static constexpr const char* kSharingPluginLibrary = "npDXQplugin.so";
  // The host program's native-messaging name; its manifest is <name>-win.json in the version's
  // "chromeNativeMessaging" folder.
  static constexpr const char* kNativeHostName = "com.vantreo.tellurion.hostapp";

  // `brokerFolder`: the running version's "lib" folder (one trailing separator is dropped; empty
  // throws std::invalid_argument("folderName")). `pluginFolder` is only logged.
  TLBrokerUtility(std::string brokerFolder, std::string pluginFolder);
  ~TLBrokerUtility();
  TLBrokerUtility(const TLBrokerUtility&) = delete;
  TLBrokerUtility& operator=(const TLBrokerUtility&) = delete;

  // The page's parameters; "latestVersion" names the new version folder and must be a version
  // number (digits and dots), else the update is refused before any program runs.
  void setParams(std::map<std::string, std::string> params);
  // Target of the success notice; an empty reference is accepted.
  void setAVCDispatch(std::weak_ptr<IAVCCallbackDispatch> dispatch);
  // Version of the content-sharing plug-in to unregister (empty: none).
  void setOldDXQVersion(std::string version);
  // Passed to the broker as --compatible=.
  void setCompatible(bool compatible);
  // Target of the failure notice; empty: failures are only logged.
  void setFailureHook(FailureHook hook);

  // Stores the archive path and runs startUpdateRegistration on a thread of the launcher's own;
  // returns at once.
  void onDownloadComplete(std::string zipLocation);
  // Waits for every update thread to end (the programs they run are not interrupted).
  void stop();
  // Body of the update thread: registerForWin, then the success or the failure notice.
  void startUpdateRegistration();
  // The install sequence; 0 or the first failing result. Blocks until every program has ended.
  // `failure`, when given, receives the failure notice's text.
  [[nodiscard]] int registerForWin(std::string* failure = nullptr);
  // Runs the broker's cleanup mode, which deletes the other version folders; 0 or a result code.
  // Blocks until the broker has ended.
  [[nodiscard]] int cleanup();

  // Starts argv (argv[0] an absolute path) and waits for it at most `limit`, then kills it
  // (1013); `commandLine` is the text written to the log for it. 0 when it exited with 0, else
  // 1012..1015 as above; `exitStatus`, when given, receives the program's exit status.
  [[nodiscard]] static int launchProcess(const std::vector<std::string>& argv,
                                         const std::string& commandLine, int* exitStatus = nullptr,
                                         std::chrono::milliseconds limit = kChildWaitLimit);
  // The broker's own code for the exit status that carried it out of the process (Linux keeps 8
  // bits: 1016..1022 arrive as 248..254, -1 as 255).
  static int brokerCodeOf(int exitStatus);

 private:
  struct Settings {
    std::string latestVersion;
    std::string zipLocation;
    std::string oldDXQVersion;
    bool compatible = false;
  };
  Settings settings() const;

  const std::string mBrokerFolder;
  mutable std::mutex mMutex;
  std::map<std::string, std::string> mUpdateParams;     // guarded by mMutex
  std::string mZipLocation;                             // guarded by mMutex
  std::string mOldDXQVersion;                           // guarded by mMutex
  bool mCompatible = false;                             // guarded by mMutex
  std::weak_ptr<IAVCCallbackDispatch> mAVCDispatch;     // guarded by mMutex
  FailureHook mFailureHook;                             // guarded by mMutex
  std::vector<std::thread> mUpdateThreads;              // guarded by mMutex
};
