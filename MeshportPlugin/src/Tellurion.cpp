#include "Tellurion.h"

#include "FunctionTimer.h"
#include "InstanceService.h"
#include "LogRedaction.h"
#include "PlatformInfo.h"
#include "PluginPlatform.h"
#include "SharedCrashHandler.h"
#include "BrowserStreamHandler.h"
#include "TLBrokerUtility.h"
#include "TLLogger.h"
#include "TLSystemUtility.h"
#include "TellurionAPI.h"
#include "URI.h"

#include <boost/filesystem/path.hpp>

#include <cstring>

namespace {
const char* const kCategory = "tlrn";
const char* const kPluginCategory = "plugin";
const char* const kLatestVersionKey = "latestVersion";
const char* const kOnloadKey = "onload";
const char* const kUserKey = "user";

bool isUpdateParameter(const std::string& key) {
  for (const char* name : {"latestVersion", "latestVersionURL", "compatibleVersion",
                           "compatibleVersionURL", "update"}) {
    if (key == name) return true;
  }
  return false;
}
}  // namespace

Tellurion::Tellurion() {
  TL_INFO_LOG(kCategory, "");
  // No terminate hook: it would stay behind in the browser after this library is unloaded; an
  // abort still reaches the crash handler as SIGABRT and is dumped.
  mCrashHandler = tl::platform::sharedCrashHandler(
      [] {
        std::string folder = TLLogger::instance().getLogDirectory();
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return folder;
      },
      "npTellurion", &Tellurion::DumpCallback);
  TL_INFO_LOG(kCategory, "Initialized Tellurion() in process id : " << tl::platform::currentProcessId());
  TLSystemUtility::printSystemInfo();
  TL_TRACE_LOG(kCategory, "[[participant updatePlugin]]");
  TL_TRACE_LOG(kCategory, "[[participant js]]");
  TL_TRACE_LOG(kCategory, "[[participant plugin]]");
  TL_TRACE_LOG(kCategory, "[[participant eventQ]]");
  TL_TRACE_LOG(kCategory, "[[participant qen]]");
}

Tellurion::~Tellurion() {
  TL_INFO_LOG(kCategory, "");
  if (getBrowserName() == "IE") {
    TL_INFO_LOG(kCategory, "hangUP detected, we are scheduling plugin.shutdown to shutdown the plugin.");
    shutdown();
  }
  mParams.clear();
  releaseLibraries();
  mCrashHandler.reset();
  joinCleanupThread();
  mLauncher.reset();
  mInstanceService.reset();
}

void Tellurion::StaticInitialize() { TL_INFO_LOG(kCategory, ""); }

void Tellurion::StaticDeinitialize() { TL_INFO_LOG(kCategory, ""); }

bool Tellurion::DumpCallback(const char*, const char*, void*, bool succeeded) {
  TL_INFO_LOG("coredump", "DumpCallback succeeded " << (succeeded ? 1 : 0));
  return succeeded;
}

FB::JSAPIPtr Tellurion::createJSAPI() {
  return std::make_shared<TellurionAPI>(
      std::static_pointer_cast<Tellurion>(weakSelf().lock()), getHost());
}

std::shared_ptr<TellurionAPI> Tellurion::api() {
  return std::dynamic_pointer_cast<TellurionAPI>(getRootJSAPI());
}

void Tellurion::initPaths() {
  if (!mVersion.empty()) return;
  const boost::filesystem::path folder = boost::filesystem::path(getFSPath()).parent_path();
  mPluginFolder = folder.string();
  mVersion = folder.filename().string();
  mLibraryFolder = (folder / "lib").string() + "/";
}

std::string Tellurion::getVersion() {
  if (mVersion.empty()) initPaths();
  return mVersion;
}

std::string Tellurion::getQueryParam(const std::string& key) { return mParams[key]; }

void Tellurion::checkIfDummyPlugin() {
  mIsDummyPlugin = getParams().empty();
  TL_INFO_LOG(kCategory, "Are we a dummy plugin loaded in IE? " << (mIsDummyPlugin ? "true" : "false"));
}

void Tellurion::checkIfUpdatePlugin() {
  mIsUpdatePlugin = false;
  TL_INFO_LOG(kCategory, "");
  FB::variant latest = getParam(kLatestVersionKey);
  if (!latest.empty()) {
    try {
      latest.convertToString();
      mIsUpdatePlugin = true;
    } catch (const FB::bad_variant_cast&) {
      TL_INFO_LOG(kCategory, "Exception:  trying to cast, param(" << kLatestVersionKey << ") to string.");
    }
  }
  TL_INFO_LOG(kCategory, "Are we an update plugin to check for updates? " << (mIsUpdatePlugin ? "true" : "false"));
}

void Tellurion::logParameters() const {
  for (const auto& [key, value] : mParams) {
    // The element's parameters reach the call client as its parameters, whose values may be any
    // secret that the page passes on, under a name of its choosing.
    TL_INFO_LOG(kCategory, "Key: " << key << ", value = " << LogRedaction::kMask);
  }
}

void Tellurion::collectParameters() {
  for (const auto& [key, value] : getParams()) {
    if (key == kOnloadKey) continue;  // the kit's own call-back of the page
    try {
      mParams[key] = value.convertToString();
    } catch (const FB::bad_variant_cast&) {
      TL_INFO_LOG(kCategory, key << "'s value must be a function");
    }
  }
  logParameters();

  const FB::BrowserHostPtr& host = getHost();
  const std::string address = host ? host->getPageURL() : std::string();
  if (!address.empty()) {
    FB::URI uri = FB::URI::fromString(address);
    for (const auto& [key, value] : uri.query_data) {
      // Whatever can link to a page can write its address: what to install and from where is
      // the element's to say, never the address's.
      if (isUpdateParameter(key)) {
        TL_WARN_LOG(kCategory, "Ignoring the update parameter " << key << " of the page address");
        continue;
      }
      mParams.emplace(key, value);
    }
    FB::URI shown = uri;
    for (auto& [key, value] : shown.query_data) {
      if (LogRedaction::namesSecret(key)) value = LogRedaction::kMask;
    }
    TL_INFO_LOG(kCategory, "URI = " << shown.toString());
    logParameters();
  }

  if (mParams.find(kUserKey) == mParams.end()) {
    mParams[kUserKey] = meshport::platform::accountName() + "_web";
  }
}

void Tellurion::onPluginReady() {
  TL_INFO_LOG(kCategory, "");
  checkIfDummyPlugin();
  if (mIsDummyPlugin) {
    TL_INFO_LOG(kCategory, "We have loaded a dummy plugin to check if the plugin is installed in IE.");
    TL_INFO_LOG(kCategory, "Exiting plugin ...");
    return;
  }
  checkIfUpdatePlugin();
  mInstanceService = std::make_shared<InstanceService>();
  collectParameters();
  initPaths();
  decideUpdate();
  if (std::shared_ptr<TellurionAPI> scripting = api()) {
    if (mLauncher) mLauncher->setAVCDispatch(scripting);
    scripting->onPluginReady();
  }
}

void Tellurion::onCallbacksRegistered() {
  FunctionTimer timer("Tellurion::onCallbacksRegistered");
  if (mCallbacksRegistered) {
    TL_WARN_LOG(kCategory, "redundant invokation of onCallbacksRegistered. Returning silently without any action");
    return;
  }
  mCallbacksRegistered = true;
  if (mIsDummyPlugin) {
    // A probe has no guard; binding the call client past the guard would let a second client
    // run beside the one that holds "TellurionMutex".
    TL_WARN_LOG(kCategory, "A plugin without parameters (a probe) does not start: onCallbacksRegistered refused");
    return;
  }
  initPaths();
  if (!takeInstanceGuard()) return;
  int error = 0;
  if (!meshport::platform::setLibrarySearchFolder(mLibraryFolder, error)) {
    TL_ERROR_LOG(kCategory, "Cannot use " << mLibraryFolder << ": " << std::strerror(error));
    failPlugin(kErrorSearchFolder, "We are not able to call SetDllDirectory(" + mLibraryFolder +
                                       ") to set the path for loading dlls.");
    return;
  }
  TL_INFO_LOG(kCategory, ">>>>>>>>>>>>>>>>> Loaded Plugin! <<<<<<<<<<<<<<<<<");
  TL_INFO_LOG(kCategory, "Step 1: We have launched the plugin successfully!");
  TL_INFO_LOG(kCategory, "We have the logger loaded for the Tellurion plugin!");
  TL_INFO_LOG(kCategory, "Step 2: Checking if we need update.");
  TL_INFO_LOG(kCategory, "Current Version = " << mVersion << ", Latest version = "
                                              << mParams[kLatestVersionKey]
                                              << ", Update needed = " << (mUpdateNeeded ? 1 : 0));
  TL_INFO_LOG(kCategory, "Step 3: We " << (mUpdateNeeded ? "need " : "don't need") << " an update.");
  if (mIsUpdatePlugin) {
    if (mUpdateNeeded) startUpdateDownload();
    return;
  }
  std::shared_ptr<TellurionAPI> scripting = api();
  TL_INFO_LOG(kCategory, "Step 4: Loading QENSdk.dll library.");
  if (scripting) scripting->init();
}

bool Tellurion::takeInstanceGuard() {
  // Already held by this object: a page's "init" took it before the second stage, or the other
  // way round. Asking again would find this object's own lock and report it as another instance.
  if (mPassedInstanceGuard) return true;
  // The shutdown dropped the guard; a page that binds a client again takes the mutex again.
  if (!mInstanceService) mInstanceService = std::make_shared<InstanceService>();
  if (isAnotherInstanceRunning()) {
    onAnotherInstanceDetected();
    return false;
  }
  if (!initPluginInstanceMutex()) {
    // Taken by another holder between the look and the take.
    onAnotherInstanceDetected();
    return false;
  }
  return true;
}

bool Tellurion::isAnotherInstanceRunning() {
  TL_INFO_LOG(kPluginCategory, "");
  return mInstanceService && mInstanceService->isAnotherInstanceRunning();
}

bool Tellurion::initPluginInstanceMutex() {
  TL_INFO_LOG(kPluginCategory, "");
  if (!mInstanceService) return false;
  // A place where no lock can be made does not stop the plug-in, as it does not stop the host.
  const InstanceService::StartResult result = mInstanceService->start();
  mPassedInstanceGuard = result != InstanceService::StartResult::HeldElsewhere;
  return mPassedInstanceGuard;
}

void Tellurion::removePluginInstanceMutex() {
  TL_INFO_LOG(kPluginCategory, "");
  mPassedInstanceGuard = false;
  if (mInstanceService) mInstanceService->stop();
}

void Tellurion::onAnotherInstanceDetected() {
  TL_INFO_LOG(kPluginCategory, "Another instance of the plugin detected to be active. We are about to shutdown this instance.");
  failPlugin(kErrorAnotherInstance, kAnotherInstanceMessage);
}

void Tellurion::failPlugin(int code, const std::string& message) {
  removePluginInstanceMutex();
  htmlLog("Error: " + std::to_string(code) + " , " + message);
  if (std::shared_ptr<TellurionAPI> scripting = api()) scripting->onPluginFail(code, message);
}

void Tellurion::htmlLog(const std::string& text) {
  if (const FB::BrowserHostPtr& host = getHost()) host->htmlLog(text);
}

void Tellurion::shutdown() {
  FunctionTimer timer("Tellurion::shutDown");
  TL_INFO_LOG(kCategory, "");
  if (std::shared_ptr<TellurionAPI> scripting = api()) {
    scripting->releaseResources();
  }
  removePluginInstanceMutex();
  mInstanceService.reset();
  mParams.clear();
  releaseLibraries();
}

void Tellurion::releaseLibraries() {
  FunctionTimer timer("Tellurion::releaseLibraries");
  TL_INFO_LOG(kCategory, "");
}
