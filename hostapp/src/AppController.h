#pragma once

#include "APPEvent.h"

#include <functional>
#include <memory>
#include <string>

class InstanceService;
class NativeMessagingService;
class AppMessageHandler;
class CallSide;
class CallSideLibrary;

// The host program's application controller. The constructor runs the whole start-up: standard
// output is saved for the protocol and the process's own standard output is sent to the capture
// file "thirdPartyOut.txt" in the log folder; the native-messaging channel and the router are
// created and wired; a second instance answers the page "onPluginFail" (1023) and stays idle.
// run() reads and dispatches the page's messages until the input ends; the destructor shuts down
// and gives the process back the standard output it started with.
//
// Everything runs on the main thread, including both application events. One per process.
class AppController {
 public:
  static constexpr int kAnotherInstanceError = 1023;
  // The call side's status when its library cannot be loaded or cannot build it.
  static constexpr int kCallSideUnavailable = -1;
  static constexpr const char* kCaptureFileName = "thirdPartyOut.txt";

  explicit AppController(const std::string& appPath);
  ~AppController();

  AppController(const AppController&) = delete;
  AppController& operator=(const AppController&) = delete;

  void run();
  void handleAppEvent(APPEvent event);
  void stop();
  // An outside listener for the application events; none in the program itself.
  void setAppEventCallback(std::function<void(APPEvent)> callback);

 private:
  void start();
  void captureStdout(const std::string& logFolder);
  void answerAnotherInstance();
  void buildCallSide();

  // The protocol's standard output and the capture file (descriptors of the Linux stream seam).
  struct StandardOutput;

  std::shared_ptr<InstanceService> mInstanceService;
  std::shared_ptr<NativeMessagingService> mChannel;
  std::shared_ptr<AppMessageHandler> mRouter;
  // The call side (call client, media socket, media sink, page bridge), built on the first
  // "onCallbacksRegistered" by its library, which is loaded then; mCallSideStatus is its client's
  // init() result. The library goes last, after everything that holds its code.
  std::unique_ptr<CallSideLibrary> mCallSideLibrary;
  std::unique_ptr<CallSide> mCallSide;
  int mCallSideStatus = 0;
  std::function<void(APPEvent)> mAppEventCallback;
  std::string mAppFolder;
  std::unique_ptr<StandardOutput> mStandardOutput;  // never null
  bool mInited = false;
  // The call side is built on the first "onCallbacksRegistered" only; a page that repeats the
  // command keeps the call side it has, or stays without one when that first attempt failed.
  bool mCallSideBuilt = false;
};
