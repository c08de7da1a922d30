#include "AppController.h"

#include "AppMessageHandler.h"
#include "CallSide.h"
#include "CallSideLibrary.h"
#include "InstanceService.h"
#include "MessageHandler.h"
#include "NativeMessagingService.h"
#include "StandardStreams.h"
#include "TLLogger.h"
#include "TLSystemUtility.h"
#include "TLUtility.h"

#include <json/value.h>

#include <cerrno>
#include <iostream>

namespace {
constexpr const char* kCategory = "appctrl";
namespace platform = hostapp::platform;
}  // namespace

struct AppController::StandardOutput {
  tl::platform::UniqueFd stdoutRef;    // the protocol's standard output, kept for the channel
  tl::platform::UniqueFd captureFile;  // where the process's own standard output goes
};

AppController::AppController(const std::string& appPath)
    : mStandardOutput(std::make_unique<StandardOutput>()) {
  TL_INFO_LOG(kCategory, "");
  // What other code prints through std::cout reaches the capture file at once.
  std::cout.setf(std::ios::unitbuf);
  auto separator = appPath.find_last_of("\\/");
  mAppFolder = separator == std::string::npos ? appPath : appPath.substr(0, separator);
  TL_DEBUG_LOG(kCategory, "Tellurion Version: " << TLSystemUtility::readVersion(mAppFolder));

  std::string logFolder = TLLogger::instance().getLogDirectory();
  tl::platform::UniqueFd& stdoutRef = mStandardOutput->stdoutRef;
  stdoutRef.reset(platform::duplicateDescriptor(platform::kStdoutDescriptor));
  TL_DEBUG_LOG(kCategory, "stdoutRef: " << stdoutRef.get());
  TL_DEBUG_LOG(kCategory, "Setting the file ref to binary... chrome protocol: " << stdoutRef.get());
  captureStdout(logFolder);

  mInstanceService = std::make_shared<InstanceService>();
  start();
}

void AppController::captureStdout(const std::string& logFolder) {
  tl::platform::UniqueFd& captureFile = mStandardOutput->captureFile;
  int error = 0;
  if (!logFolder.empty()) {
    captureFile = platform::redirectStdoutToFile(logFolder + kCaptureFileName,
                                                 "3rd  party stdout capture started successfully", error);
  }
  if (captureFile.valid()) return;
  // Whatever else prints must still stay off the browser's pipe.
  TL_WARN_LOG(kCategory, "Cannot open the capture file in '" << logFolder << "': "
                                                             << platform::errorText(error)
                                                             << ". Discarding standard output");
  tl::platform::UniqueFd discard = platform::redirectStdoutToFile("/dev/null", "", error);
}

void AppController::start() {
  TL_DEBUG_LOG(kCategory, "");
  std::string logFolder = TLLogger::instance().getLogDirectory();
  if (!logFolder.empty()) TLSystemUtility::cleanUpLogs(logFolder);

  mChannel = std::make_shared<NativeMessagingService>("NativeMessaging");
  mChannel->setOutStream(mStandardOutput->stdoutRef.get());
  mChannel->setAppEventCallback([this](APPEvent event) { handleAppEvent(event); });

  mRouter = std::make_shared<AppMessageHandler>(mAppFolder);
  mRouter->setAppEventCallback([this](APPEvent event) { handleAppEvent(event); });
  mRouter->setCallSideStatus([this] { return mCallSideStatus; });
  mRouter->registerMessageBridge(mChannel, TARGET_UI);
  mChannel->setMessageHandler(mRouter);

  // start() takes the lock in the same step as it checks it, so of two hosts started together
  // exactly one runs even when both saw the lock free: the one whose start() meets a holder gives
  // way. Only a lock that cannot be made at all lets the host run without it.
  bool anotherInstance = mInstanceService->isAnotherInstanceRunning();
  if (!anotherInstance) {
    switch (mInstanceService->start()) {
      case InstanceService::StartResult::Acquired:
        break;
      case InstanceService::StartResult::HeldElsewhere:
        anotherInstance = true;
        break;
      case InstanceService::StartResult::NoLock:
        TL_WARN_LOG(kCategory, "Cannot take the single-instance lock; running without it");
        break;
    }
  }
  if (anotherInstance) {
    answerAnotherInstance();
    TL_INFO_LOG(kCategory, "Stopping the host app");
    return;
  }
  mChannel->start();
  mInited = true;
}

void AppController::answerAnotherInstance() {
  Json::Value failure(Json::objectValue);
  failure["target"] = "ui";
  failure["type"] = "event";
  failure["name"] = "onPluginFail";
  Json::Value params(Json::objectValue);
  params["error"] = kAnotherInstanceError;
  params["msg"] = "Another instance of the plugin detected, shutting down this instance.";
  failure["params"] = params;
  std::string text;
  TLUtility::jsonToString(failure, text);
  mRouter->handle(TARGET_UI, text);
}

void AppController::run() {
  if (!mInited) {
    TL_WARN_LOG(kCategory, "AppController not inited...nothing to run");
    return;
  }
  mChannel->run(false);
}

void AppController::handleAppEvent(APPEvent event) {
  TL_INFO_LOG(kCategory, static_cast<int>(event));
  switch (event) {
    case APP_CALLBACKS_REGISTERED:
      buildCallSide();
      break;
    case APP_INPUT_CLOSED:
      if (mAppEventCallback) mAppEventCallback(event);
      break;
  }
}

void AppController::buildCallSide() {
  if (mCallSide) {
    TL_INFO_LOG(kCategory, "The call side is already built");
    return;
  }
  if (mCallSideBuilt) {
    // The reason was logged at the first attempt; an installation does not mend itself meanwhile.
    TL_WARN_LOG(kCategory, "The call side could not be built at the first onCallbacksRegistered; "
                           "it stays unavailable");
    return;
  }
  mCallSideBuilt = true;
  mCallSideLibrary = CallSideLibrary::load();
  if (mCallSideLibrary) mCallSide = mCallSideLibrary->create(CallSideOptions{mAppFolder, mRouter});
  if (!mCallSide) {
    TL_ERROR_LOG(kCategory, "The call side is unavailable: the page's call commands cannot run");
    mCallSideStatus = kCallSideUnavailable;
    return;
  }
  // The call side joins the router here: it registers the call bridge (3) and the media socket
  // (4), which delivers the call commands the router held until then.
  mCallSideStatus = mCallSide->init();
}

void AppController::stop() {
  TL_DEBUG_LOG(kCategory, (mInited ? "true" : "false"));
  if (!mInited) return;
  mChannel->stop();
  if (mCallSide) mCallSide->destroy();
  mInstanceService->stop();
}

void AppController::setAppEventCallback(std::function<void(APPEvent)> callback) {
  mAppEventCallback = std::move(callback);
}

AppController::~AppController() {
  TL_INFO_LOG(kCategory, "");
  stop();
  // The channel and the router call back into this controller; no call may outlive it.
  if (mRouter) mRouter->setAppEventCallback(nullptr);
  if (mRouter) mRouter->setCallSideStatus(nullptr);
  // Releasing the call side ends the call client, its engine and the SDK; it goes before the
  // router that its bridges report through.
  mCallSide.reset();
  if (mChannel) mChannel->setAppEventCallback(nullptr);
  mRouter.reset();
  mChannel.reset();
  mInstanceService.reset();
  // The router held the call side's bridges; nothing of the library's code is referenced now.
  mCallSideLibrary.reset();

  mStandardOutput->captureFile.reset();
  tl::platform::UniqueFd& stdoutRef = mStandardOutput->stdoutRef;
  if (stdoutRef.valid() && !platform::restoreStdout(stdoutRef.get())) {
    TL_ERROR_LOG(kCategory, "Cannot restore standard output: " << platform::errorText(errno));
  }
  stdoutRef.reset();
  mAppEventCallback = nullptr;
}
