// The call object's page events: the call client's callbacks and the plug-in's milestones,
// fired as "on" + name through the kit, which delivers them on the browser's main thread.
#include "TellurionAPI.h"

#include "AVCClient.h"
#include "PageDeviceNames.h"
#include "TLLogger.h"
#include "Tellurion.h"

namespace {
const char* const kCategory = "api";
// Text written to the page's console whenever a firing fails.
const char* const kFireError = "Error calling javascript function, ";

const char* word(bool flag) { return flag ? "true" : "false"; }
}  // namespace

// Catches std::exception first to log its text, then anything else; either way the page's console
// is told through reportFireError and the caller carries on.
void TellurionAPI::fire(const std::string& name, FB::VariantList args) {
  // Every firing is guarded: these run on the engine event thread, the tunnel's and the update
  // thread too, and an exception there would end the browser.
  try {
    fireEvent(name, args);
  } catch (const std::exception& e) {
    TL_ERROR_LOG(kCategory, "Firing " << name << " failed: " << e.what());
    reportFireError();
  } catch (...) {
    TL_ERROR_LOG(kCategory, "Firing " << name << " failed");
    reportFireError();
  }
}

void TellurionAPI::reportFireError() {
  // The outer try keeps a throwing scheduler or console write inside this method, which itself
  // runs inside fire's handlers on any thread.
  try {
    // Off the main thread the console write is scheduled there with the plug-in held weakly; on
    // the main thread, or without a host, it is written directly.
    if (mHost && !mHost->isMainThread()) {
      // The console belongs to the main thread; the plug-in object is not held from here.
      std::weak_ptr<Tellurion> weakPlugin = mPlugin;
      mHost->scheduleOnMainThread([weakPlugin]() {
        if (std::shared_ptr<Tellurion> plugin = weakPlugin.lock()) plugin->htmlLog(kFireError);
      });
      return;
    }
    if (std::shared_ptr<Tellurion> plugin = getPlugin()) plugin->htmlLog(kFireError);
  } catch (...) {
    TL_ERROR_LOG(kCategory, "The page's console cannot be reached");
  }
}

// --- the plug-in object's milestones (main thread) ---------------------------------------------

void TellurionAPI::onPluginReady() {
  // The update flag is refreshed from the plug-in object; when that is gone, the previous value
  // stays and still picks the log prefix.
  if (std::shared_ptr<Tellurion> plugin = getPlugin()) mIsUpdatePlugin = plugin->isUpdatePlugin();
  if (mIsUpdatePlugin) {
    TL_INFO_LOG(kCategory, "[[updatePlugin-->js: Plugin ready]]");
  } else {
    TL_INFO_LOG(kCategory, "[[plugin-->js: Plugin ready]]");
  }
  // Event names are "on" plus the callback's name, hence the doubled prefix.
  fire("ononPluginReady");
}

void TellurionAPI::onPluginFail(int code, const std::string& message) {
  TL_ERROR_LOG(kCategory, "[[plugin-->js: downloadFail(" << message << ")]]");
  TL_ERROR_LOG(kCategory, "[[plugin-->js: onPluginFail(" << code << ", " << message << ")]]");
  // One guard for both: when the first cannot be fired, neither is the second.
  try {
    fireEvent("ondownloadFail", {message});
    fireEvent("ononPluginFail", {code, message});
  } catch (...) {
    reportFireError();
  }
}

// Runs on the main thread only, since mLastDownloadProgress is a plain int.
void TellurionAPI::downloadProgress(int percent) {
  // Repeats in a row are dropped: 40, 40, 41 fires 40 and 41. The initial -1 lets a first 0
  // through.
  if (percent == mLastDownloadProgress) return;
  mLastDownloadProgress = percent;
  TL_INFO_LOG(kCategory, "[[updatePlugin-->js: downloadProgress(" << percent << ")]]");
  fire("ondownloadProgress", {percent});
}

void TellurionAPI::controlPluginInited() {
  TL_INFO_LOG(kCategory, "[[plugin-->js: ControlPluginInited()]]");
  fire("onControlPluginInited");
}

// --- IAVCCallbackDispatch ------------------------------------------------------------------------

void TellurionAPI::callStatus(int status, int reason) {
  TL_WARN_LOG(kCategory, "");
  TL_INFO_LOG(kCategory, "[[plugin-->js: callStatus(" << status << ", " << reason << ")]]");
  fire("oncallStatus", {status, reason});
}

// The page sees the map PageDeviceNames returns, not the raw devices; shown is keyed, so a
// repeated key keeps the last name.
void TellurionAPI::popDevices(DeviceMap devices, const char* addingText, const char* eventName) {
  TL_INFO_LOG(kCategory, "");
  FB::VariantMap shown;
  for (const auto& [key, name] : PageDeviceNames::shownDevices(devices)) {
    TL_INFO_LOG(kCategory, addingText << key << "," << name);
    shown[key] = name;
  }
  // eventName + 2 drops the "on" prefix for the log, so "onpopMics" logs "popMics()"; every caller
  // passes a name starting with "on".
  TL_INFO_LOG(kCategory, "[[plugin-->js: " << (eventName + 2) << "()]]");
  fire(eventName, {FB::variant(shown)});
}

void TellurionAPI::popCameras(DeviceMap cameras) {
  popDevices(std::move(cameras), "Adding camera to dropdown, ", "onpopCameras");
}

void TellurionAPI::popMics(DeviceMap microphones) {
  popDevices(std::move(microphones), "Adding mic to dropdown, ", "onpopMics");
}

void TellurionAPI::popSpeakers(DeviceMap speakers) {
  popDevices(std::move(speakers), "Adding speaker to dropdown, ", "onpopSpeakers");
}

void TellurionAPI::popMonitors(DeviceMap monitors) {
  TL_INFO_LOG(kCategory, "");
  FB::VariantMap shown;
  // Monitors go through numberedMonitors instead of shownDevices, so they are named differently
  // from the other device lists.
  for (const auto& [key, name] : PageDeviceNames::numberedMonitors(monitors)) {
    TL_INFO_LOG(kCategory, "Adding monitor to dropdown, " << key << "," << name);
    shown[key] = name;
  }
  TL_INFO_LOG(kCategory, "[[plugin-->js: popMonitors()]]");
  fire("onpopMonitors", {FB::variant(shown)});
}

void TellurionAPI::activeSpeakerChange(const std::string& streamId) {
  TL_INFO_LOG(kCategory, "Setting active speaker to : " << streamId);
  fire("onactiveSpeakerChange", {streamId});
}

void TellurionAPI::addVideo(const std::string& streamId, const std::string& streamType, int width,
                            int height) {
  TL_INFO_LOG(kCategory, "Asking to create window for : " << streamId);
  fire("onaddVideo", {streamId, streamType, width, height});
}

void TellurionAPI::removeVideo(const std::string& streamId, const std::string& streamType) {
  TL_INFO_LOG(kCategory, "Asking to remove window for : " << streamId);
  fire("onremoveVideo", {streamId, streamType});
}

void TellurionAPI::videoSizeChange(const std::string& streamId, const std::string& streamType,
                                   int width, int height) {
  TL_INFO_LOG(kCategory, "Asking to set size for : " << streamId << ", " << streamType << ", " << width
                                                     << "X" << height);
  fire("onvideoSizeChange", {streamId, streamType, width, height});
}

void TellurionAPI::selectMic(const std::string& device) { fire("onselectMic", {device}); }

void TellurionAPI::selectSpeaker(const std::string& device) { fire("onselectSpeaker", {device}); }

void TellurionAPI::selectCamera(const std::string& device) { fire("onselectCamera", {device}); }

void TellurionAPI::selectDisplay(const std::string&) {}

void TellurionAPI::contentSendingStart(bool started) {
  TL_INFO_LOG(kCategory, "Content sending started : " << word(started));
  fire("oncontentSendingStart", {started});
}

void TellurionAPI::setTunnelMode(bool tunnelMode) {
  TL_INFO_LOG(kCategory, "[[plugin-->js: Setting tunnel mode " << word(tunnelMode) << "]]");
  fire("onsetTunnelMode", {tunnelMode});
}

void TellurionAPI::setAudioOnlyMode(bool audioOnly) {
  TL_INFO_LOG(kCategory, "[[plugin-->js: Setting audio only mode " << word(audioOnly) << "]]");
  fire("onsetAudioOnlyMode", {audioOnly});
}

void TellurionAPI::networkStateChange(const std::string& state) {
  TL_INFO_LOG(kCategory, "[[plugin-->js: networkState(" << state << ")]]");
  fire("onnetworkStateChange", {state});
}

void TellurionAPI::callStatistics(const std::string& statistics) {
  fire("oncallStatistics", {statistics});
}

void TellurionAPI::onPluginUpdate() {
  TL_WARN_LOG(kCategory, "");
  TL_INFO_LOG(kCategory, "[[updatePlugin-->js: onPluginUpdate()]]");
  fire("ononPluginUpdate");
}

void TellurionAPI::microphoneMuted(bool muted) {
  TL_INFO_LOG(kCategory, "Sending microphoneMuted event to UI : " << (muted ? 1 : 0));
  fire("onmicMuteUI", {muted});
}

void TellurionAPI::speakerMuted(bool muted) {
  TL_INFO_LOG(kCategory, "Sending speakerMuted event to UI : " << (muted ? 1 : 0));
  fire("onaudioMuteUI", {muted});
}

void TellurionAPI::selfVideoMuted(bool muted) {
  TL_INFO_LOG(kCategory, "Sending selfVideoMuted event to UI : " << (muted ? 1 : 0));
  fire("onvideoMuteUI", {muted});
}

void TellurionAPI::updateMicVolume(int volume) { fire("onupdateMicVolume", {volume}); }

void TellurionAPI::callQualityStatus(const std::string& quality, bool encrypted) {
  fire("oncallQualityStatus", {quality, encrypted});
}

void TellurionAPI::notifyMicMuted() {
  // With kMuteNotificationsShown at 4, calls one to four fire the event and raise the count from 0
  // to 4; the fifth asks the client to stop reminding, resets to 0 and fires nothing, and the
  // cycle starts over.
  if (mMuteNotificationCount == kMuteNotificationsShown) {
    TL_INFO_LOG(kCategory, "Receiving notifyMicMuted for " << kMuteNotificationsShown
                                                           << "th time - setting  ignore  mic mute remainder =true : ");
    // client() takes mClientMutex here on the engine event thread, which is why clients are
    // released outside that lock.
    if (std::shared_ptr<AVCClient> c = client()) c->setIgnoreMuteRemainder();
    mMuteNotificationCount = 0;
    return;
  }
  TL_INFO_LOG(kCategory, "Sending notifyMicMuted event to UI ");
  try {
    fireEvent("onnotifyMicMuted", {});
    // The count rises only after a successful firing, so a failed one does not count toward the
    // limit.
    ++mMuteNotificationCount;
  } catch (...) {
    reportFireError();
  }
}
