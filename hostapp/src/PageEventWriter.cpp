/*
 * Turns call-client callbacks into JSON messages for the page and hands their text to a shared
 * router. Each callback builds its params in local Json values and passes them to sendEvent or a
 * sibling builder. sendMessageInternal then serializes the message and calls sendToPage, which
 * loads the router atomically and drops the message when none is set. Failures while serializing
 * or sending are logged under sendToUI and never reach the callback's caller.
 */
#include "PageEventWriter.h"

#include "PageDeviceNames.h"
#include "TLLogger.h"
#include "TLUtility.h"

#include <stdexcept>
#include <utility>

namespace {
constexpr const char* kCategory = "avcbridge";
constexpr const char* kSendCategory = "sendToUI";
}  // namespace

// Storing an empty pointer releases this object's reference to the router.
PageEventWriter::~PageEventWriter() { std::atomic_store(&mRouter, std::shared_ptr<MessageHandler>()); }

void PageEventWriter::setMessageHandler(std::shared_ptr<MessageHandler> router) {
  // Affects only later sends; a send already under way keeps the router it loaded.
  std::atomic_store(&mRouter, std::move(router));
}

void PageEventWriter::sendToPage(const std::string& text) {
  // Logged before the empty check, so an empty text still leaves a debug line.
  TL_DEBUG_LOG(kSendCategory, "sendMessage: " << text);
  if (text.empty()) throw std::invalid_argument("Message cannot be empty");
  // The local copy keeps the router alive through handle, even if setMessageHandler or the
  // destructor swaps it meanwhile.
  std::shared_ptr<MessageHandler> router = std::atomic_load(&mRouter);
  if (router) router->handle(TARGET_UI, text);
}

void PageEventWriter::sendMessageInternal(const Json::Value& message) {
  // Any std::exception from writing or sending is logged here, so the message is dropped without
  // leaving this function.
  try {
    std::string text;
    TLUtility::jsonToString(message, text);
    sendToPage(text);
  } catch (const std::exception& e) {
    TL_ERROR_LOG(kSendCategory, e.what());
  }
}

void PageEventWriter::sendError(const char* name) {
  // An error message carries no params member at all, unlike an event.
  Json::Value message(Json::objectValue);
  message["name"] = name;
  message["target"] = "ui";
  message["type"] = "error";
  sendMessageInternal(message);
}

void PageEventWriter::sendEvent(const char* name, const Json::Value& params) {
  Json::Value message(Json::objectValue);
  message["name"] = name;
  message["params"] = params;
  message["target"] = "ui";
  message["type"] = "event";
  sendMessageInternal(message);
}

void PageEventWriter::sendOneParamEvent(const char* name, const char* key, Json::Value value) {
  Json::Value params(Json::objectValue);
  // For example, ("micMuteUI", "mute", true) gives params {"mute":true}.
  params[key] = std::move(value);
  sendEvent(name, params);
}

void PageEventWriter::sendEventWithoutParams(const char* name) {
  // The params member is left out entirely, whereas sendEvent always writes one.
  Json::Value message(Json::objectValue);
  message["name"] = name;
  message["target"] = "ui";
  message["type"] = "event";
  sendMessageInternal(message);
}

void PageEventWriter::sendDeviceList(const char* name, const DeviceMap& devices) {
  // A null value turns into an object at the first keyed assignment, so an empty map sends
  // "params":null.
  Json::Value params;  // null for an empty list
  for (const auto& [id, shown] : devices) params[id] = shown;
  sendEvent(name, params);
}

void PageEventWriter::callStatus(int status, int reason) {
  Json::Value params(Json::objectValue);
  // Both codes are passed on unchanged as integers.
  params["status"] = status;
  params["statusReason"] = reason;
  sendEvent("callStatus", params);
}

void PageEventWriter::popCameras(DeviceMap cameras) {
  // Cameras, microphones and speakers go through shownDevices, monitors through numberedMonitors,
  // before being sent as {id: name} maps.
  sendDeviceList("popCameras", PageDeviceNames::shownDevices(cameras));
}
void PageEventWriter::popMics(DeviceMap microphones) {
  sendDeviceList("popMics", PageDeviceNames::shownDevices(microphones));
}
void PageEventWriter::popSpeakers(DeviceMap speakers) {
  sendDeviceList("popSpeakers", PageDeviceNames::shownDevices(speakers));
}
void PageEventWriter::popMonitors(DeviceMap monitors) {
  sendDeviceList("popMonitors", PageDeviceNames::numberedMonitors(monitors));
}

void PageEventWriter::sendIdEvent(const char* name, const std::string& id) {
  sendOneParamEvent(name, "id", id);
}

void PageEventWriter::sendVideoEvent(const char* name, const std::string& streamId,
                                     const std::string& streamType, int width, int height) {
  Json::Value params(Json::objectValue);
  params["height"] = height;
  params["id"] = streamId;
  params["type"] = streamType;
  params["width"] = width;
  sendEvent(name, params);
}

void PageEventWriter::activeSpeakerChange(const std::string& streamId) {
  sendIdEvent("activeSpeakerChange", streamId);
}

void PageEventWriter::addVideo(const std::string& streamId, const std::string& streamType,
                               int width, int height) {
  sendVideoEvent("addVideo", streamId, streamType, width, height);
}

void PageEventWriter::removeVideo(const std::string& streamId, const std::string& streamType) {
  Json::Value params(Json::objectValue);
  params["id"] = streamId;
  params["type"] = streamType;
  sendEvent("removeVideo", params);
}

void PageEventWriter::videoSizeChange(const std::string& streamId, const std::string& streamType,
                                      int width, int height) {
  sendVideoEvent("videoSizeChange", streamId, streamType, width, height);
}

void PageEventWriter::selectMic(const std::string& device) { sendIdEvent("selectMic", device); }

void PageEventWriter::selectSpeaker(const std::string& device) {
  sendIdEvent("selectSpeaker", device);
}

void PageEventWriter::selectCamera(const std::string& device) { sendIdEvent("selectCamera", device); }

// The page learns the shared display from its own choice; nothing is announced.
void PageEventWriter::selectDisplay(const std::string&) {}

void PageEventWriter::contentSendingStart(bool started) {
  sendOneParamEvent("contentSendingStart", "started", started);
}

void PageEventWriter::setTunnelMode(bool tunnelMode) {
  sendOneParamEvent("setTunnelMode", "mode", tunnelMode);
}

void PageEventWriter::setAudioOnlyMode(bool audioOnly) {
  sendOneParamEvent("setAudioOnlyMode", "mode", audioOnly);
}

// The network state is not forwarded; the argument is ignored.
void PageEventWriter::networkStateChange(const std::string&) {}

void PageEventWriter::callStatistics(const std::string& statistics) {
  // An info line with empty text is logged under avcbridge before the statistics text is sent.
  TL_INFO_LOG(kCategory, "");
  sendOneParamEvent("callStatistics", "stats", statistics);
}

void PageEventWriter::onPluginUpdate() {
  TL_INFO_LOG(kCategory, "");
  sendEventWithoutParams("onPluginUpdate");
}

// The page sees different event names: microphoneMuted arrives as micMuteUI, speakerMuted as
// audioMuteUI and selfVideoMuted as videoMuteUI.
void PageEventWriter::microphoneMuted(bool muted) {
  TL_INFO_LOG(kCategory, "");
  sendOneParamEvent("micMuteUI", "mute", muted);
}

void PageEventWriter::speakerMuted(bool muted) {
  TL_INFO_LOG(kCategory, "");
  sendOneParamEvent("audioMuteUI", "mute", muted);
}

void PageEventWriter::selfVideoMuted(bool muted) {
  TL_INFO_LOG(kCategory, "");
  sendOneParamEvent("videoMuteUI", "mute", muted);
}

void PageEventWriter::updateMicVolume(int volume) {
  sendOneParamEvent("updateMicVolume", "volume", volume);
}

void PageEventWriter::callQualityStatus(const std::string& quality, bool encrypted) {
  Json::Value params(Json::objectValue);
  params["encrypted"] = encrypted;
  params["quality"] = quality;
  sendEvent("callQualityStatus", params);
}

// Sent without params, unlike microphoneMuted, which carries the mute flag.
void PageEventWriter::notifyMicMuted() { sendEventWithoutParams("notifyMicMuted"); }
