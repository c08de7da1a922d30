#include "AVCMessageBridge.h"

#include "LogRedaction.h"
#include "TLLogger.h"
#include "TLRNAVCClient.h"
#include "TLSystemProxyDetector.h"
#include "TLUtility.h"

#include <json/reader.h>

#include <boost/lexical_cast.hpp>

#include <functional>
#include <memory>
#include <stdexcept>

namespace {
constexpr const char* kCategory = "avcbridge";
constexpr const char* kSendCategory = "sendToUI";
constexpr const char* kTarget = "avcClient";
constexpr int kDefaultMaxCallrate = 512;

// Reads the page's own text: comments allowed, any value as root.
bool parseJson(const std::string& text, Json::Value& out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
}
}  // namespace

// The parameters of one command, read with the conversions the page relies on (numbers and
// booleans as text; reals truncated and booleans as 0 or 1 for integers; numbers as booleans).
// Each getter is false when the command must not run: "params" or a required member missing or
// null (silently), or a member of a type that cannot be converted (logged).
class AVCMessageBridge::Command {
 public:
  Command(const std::string& name, AVCClient& client, const Json::Value& params)
      : name(name), client(client), mParams(params) {}

  bool present() {
    if (mParams.isNull()) return false;
    if (!mParams.isObject()) return wrongType("params");
    return true;
  }

  bool text(const char* key, std::string& out) {
    const Json::Value* value = convertible(key, Json::stringValue);
    if (value == nullptr) return false;
    out = value->asString();
    return true;
  }

  // Missing or null reads as the empty text.
  bool optionalText(const char* key, std::string& out) {
    out.clear();
    if (!present()) return mParams.isNull();
    const Json::Value& value = mParams[key];
    if (value.isNull()) return true;
    if (!value.isConvertibleTo(Json::stringValue)) return wrongType(key);
    out = value.asString();
    return true;
  }

  bool integer(const char* key, int& out) {
    const Json::Value* value = convertible(key, Json::intValue);
    if (value == nullptr) return false;
    out = value->asInt();
    return true;
  }

  // Missing or null reads as `fallback`; "params" itself must be there.
  bool integerOr(const char* key, int fallback, int& out) {
    out = fallback;
    const Json::Value& value = mParams[key];
    if (value.isNull()) return true;
    if (!value.isConvertibleTo(Json::intValue)) return wrongType(key);
    out = value.asInt();
    return true;
  }

  bool boolean(const char* key, bool& out) {
    const Json::Value* value = convertible(key, Json::booleanValue);
    if (value == nullptr) return false;
    out = value->asBool();
    return true;
  }

  const Json::Value& raw() const { return mParams; }

  const std::string& name;
  AVCClient& client;

 private:
  const Json::Value* member(const char* key) {
    if (!present()) return nullptr;
    const Json::Value& value = mParams[key];
    return value.isNull() ? nullptr : &value;
  }

  // The member when present and of a usable type; null otherwise (a wrong type is logged).
  const Json::Value* convertible(const char* key, Json::ValueType type) {
    const Json::Value* value = member(key);
    if (value != nullptr && !value->isConvertibleTo(type)) {
      wrongType(key);
      return nullptr;
    }
    return value;
  }

  bool wrongType(const char* key) {
    TL_ERROR_LOG(kCategory, "Parameter \"" << key << "\" of " << name
                                           << " has a type that cannot be used; command dropped");
    return false;
  }

  const Json::Value& mParams;
};

AVCMessageBridge::AVCMessageBridge() { TL_DEBUG_LOG(kCategory, ""); }

AVCMessageBridge::~AVCMessageBridge() {
  TL_DEBUG_LOG(kCategory, "");
  mClient.reset();
  std::atomic_store(&mRouter, std::shared_ptr<MessageHandler>());
  mParams.clear();
  std::lock_guard<std::mutex> lock(mProxyMutex);
  mProxyCallback = nullptr;
}

void AVCMessageBridge::setAVCClient(std::weak_ptr<AVCClient> client) { mClient = std::move(client); }

void AVCMessageBridge::setMessageHandler(std::shared_ptr<MessageHandler> router) {
  std::atomic_store(&mRouter, std::move(router));
}

int AVCMessageBridge::initClient() {
  std::shared_ptr<AVCClient> client = mClient.lock();
  if (!client) return -1;
  return client->init(mParams);
}

AVCMessageBridge::ParamMap AVCMessageBridge::params() const { return mParams; }

void AVCMessageBridge::receiveMessage(const std::string& text) {
  TL_DEBUG_LOG(kCategory, "Message received: " << LogRedaction::message(text));
  if (text.empty()) throw std::invalid_argument("Message cannot be empty");
  Json::Value message;
  if (!parseJson(text, message)) {
    TL_ERROR_LOG(kCategory, "Error parsing JSON");
    return;
  }
  const Json::Value& target = message.isObject() ? message["target"] : Json::Value::nullSingleton();
  if (target.isNull()) {
    TL_WARN_LOG(kCategory, "Message target can't be null");
    return;
  }
  if (!target.isConvertibleTo(Json::stringValue)) {
    TL_ERROR_LOG(kCategory, "Message target is not a text; message dropped");
    return;
  }
  if (target.asString() != kTarget) {
    sendError("unsupportedTarget");
    return;
  }
  const Json::Value& nameMember = message["name"];
  if (!nameMember.isNull() && !nameMember.isConvertibleTo(Json::stringValue)) {
    TL_ERROR_LOG(kCategory, "Command name is not a text; message dropped");
    return;
  }
  const std::string name = nameMember.isNull() ? std::string() : nameMember.asString();
  if (name.empty()) {
    TL_WARN_LOG(kCategory, "Command is null or empty... nothing to do");
    return;
  }
  TL_INFO_LOG(kCategory, "Command is: " << LogRedaction::shown(name));
  std::shared_ptr<AVCClient> client = mClient.lock();
  if (!client) {
    TL_WARN_LOG(kCategory, "AVC client is null");
    return;
  }
  const Json::Value params = message.isMember("params") ? message["params"] : Json::Value();
  // Page input must never end the host: a failing operation costs this command only.
  try {
    runCommand(name, *client, params);
  } catch (const std::exception& e) {
    TL_ERROR_LOG(kCategory, "Command " << name << " failed: " << e.what());
  }
}

void AVCMessageBridge::runCommand(const std::string& name, AVCClient& client,
                                  const Json::Value& params) {
  using Run = std::function<void(Command&, AVCMessageBridge&)>;
  // Commands of one member: it is read with its type and handed to one client operation.
  const auto withText = [](const char* key, auto operation) -> Run {
    return [key, operation](Command& c, AVCMessageBridge&) {
      std::string v;
      if (c.text(key, v)) (c.client.*operation)(v);
    };
  };
  const auto withBool = [](const char* key, auto operation) -> Run {
    return [key, operation](Command& c, AVCMessageBridge&) {
      bool v = false;
      if (c.boolean(key, v)) (c.client.*operation)(v);
    };
  };
  const auto withInt = [](const char* key, auto operation) -> Run {
    return [key, operation](Command& c, AVCMessageBridge&) {
      int v = 0;
      if (c.integer(key, v)) (c.client.*operation)(v);
    };
  };
  static const std::map<std::string, Run> kCommands = {
      {"init", [](Command& c, AVCMessageBridge& b) { c.client.init(b.mParams); }},
      {"destroy", [](Command& c, AVCMessageBridge&) { c.client.destroy(); }},
      {"setUsername", withText("name", &AVCClient::setUsername)},
      {"setPassword", withText("password", &AVCClient::setPassword)},
      {"setAuthorizationName", withText("name", &AVCClient::setAuthorizationName)},
      {"setUserAgent", withText("userAgent", &AVCClient::setUserAgent)},
      {"setCallrate", withInt("rate", &AVCClient::setCallrate)},
      {"enableSVC", withBool("enable", &AVCClient::enableSVC)},
      {"setTunnelMode", withBool("mode", &AVCClient::setTunnelMode)},
      {"encryptCall", withBool("encrypt", &AVCClient::encryptCall)},
      {"setMaxCallrates",
       [](Command& c, AVCMessageBridge&) {
         if (!c.present()) return;
         int avc = 0, svc = 0, avcTunnel = 0, svcTunnel = 0;
         if (c.integerOr("maxAVC", kDefaultMaxCallrate, avc) &&
             c.integerOr("maxSVC", kDefaultMaxCallrate, svc) &&
             c.integerOr("maxAVCTunnel", kDefaultMaxCallrate, avcTunnel) &&
             c.integerOr("maxSVCTunnel", kDefaultMaxCallrate, svcTunnel)) {
           c.client.setMaxCallrates(avc, svc, avcTunnel, svcTunnel);
         }
       }},
      {"startCall", withText("address", &AVCClient::startCall)},
      {"stopCall", [](Command& c, AVCMessageBridge&) { c.client.stopCall(); }},
      {"startContent", [](Command& c, AVCMessageBridge&) { c.client.startContent(); }},
      {"stopContent", [](Command& c, AVCMessageBridge&) { c.client.stopContent(); }},
      {"sendDTMFKey",
       [](Command& c, AVCMessageBridge&) {
         std::string keys;
         if (!c.text("key", keys)) return;
         for (char key : keys) c.client.sendDTMFKey(key);
       }},
      {"getMediaStats", [](Command& c, AVCMessageBridge&) { c.client.sendMediaStats(); }},
      {"muteMicrophone", withBool("mute", &AVCClient::muteMicrophone)},
      {"muteSelfVideo", withBool("mute", &AVCClient::muteSelfVideo)},
      {"muteSpeaker", withBool("mute", &AVCClient::muteSpeaker)},
      {"setMicrophoneVolume", withInt("volume", &AVCClient::setMicrophoneVolume)},
      {"setSpeakerVolume", withInt("volume", &AVCClient::setSpeakerVolume)},
      {"getMicrophoneVolume", [](Command& c, AVCMessageBridge&) { c.client.getMicrophoneVolume(); }},
      {"getSpeakerVolume", [](Command& c, AVCMessageBridge&) { c.client.getSpeakerVolume(); }},
      {"getCurrentMicVolume", [](Command& c, AVCMessageBridge&) { c.client.getCurrentMicVolume(); }},
      {"enableMicrophoneTest", withBool("enable", &AVCClient::enableMicrophoneTest)},
      {"speakerTest", [](Command& c, AVCMessageBridge&) { c.client.playAudioChime(""); }},
      {"startCamera", [](Command& c, AVCMessageBridge&) { c.client.startCamera(); }},
      {"stopCamera", [](Command& c, AVCMessageBridge&) { c.client.stopCamera(); }},
      {"startPlayRingtone", withBool("play", &AVCClient::startPlayRingtone)},
      {"setLogLevel", withText("level", &AVCClient::setLogLevel)},
      {"sendKeyFrameReqFn",
       [](Command& c, AVCMessageBridge&) {
         std::string streamText, mediaText;
         if (!c.text("reqstreamid", streamText) || !c.text("reqmediatype", mediaText)) return;
         int stream = 0, media = 0;
         try {
           stream = boost::lexical_cast<int>(streamText);
         } catch (const boost::bad_lexical_cast& e) {
           TL_ERROR_LOG(kCategory, "Invalid Stream ID: Should be integer: " << e.what());
           return;
         }
         try {
           media = boost::lexical_cast<int>(mediaText);
         } catch (const boost::bad_lexical_cast& e) {
           TL_ERROR_LOG(kCategory, "Invalid media ID: Should be integer: " << e.what());
           return;
         }
         c.client.sendKeyFrameReqFn(stream, media);
       }},
      {"enableContent", withBool("enable", &AVCClient::enableContent)},
      {"selectCamera", withText("camera", &AVCClient::setCamera)},
      {"selectMicrophone", withText("mic", &AVCClient::setMicrophone)},
      {"selectSpeaker", withText("speaker", &AVCClient::setSpeaker)},
      {"selectDisplay", withText("display", &AVCClient::setDisplay)},
      {"setProxySettings",
       [](Command& c, AVCMessageBridge& b) {
         TL_DEBUG_LOG(kCategory, "Got proxy settings: ");
         if (!c.raw().isNull())
           TL_DEBUG_LOG(kCategory, "Got proxy settings: " << LogRedaction::styled(c.raw()));
         // The page's settings are not used: the tunnel is told to go on without a proxy.
         b.callProxyCallback(ProxySettingsMap());
       }},
      {"addParam",
       [](Command& c, AVCMessageBridge& b) {
         std::string key, value;
         if (!c.text("key", key) || !c.optionalText("value", value)) return;
         if (key.empty()) {
           TL_ERROR_LOG(kCategory, "addParam with an empty key; dropped");
           return;
         }
         b.mParams[key] = value;
         if (std::shared_ptr<TLRNAVCClient> shared = TLRNAVCClient::getWeakInstance().lock()) {
           shared->addParam(key, value);
         }
       }},
      {"tryProxyCredentials",
       [](Command& c, AVCMessageBridge&) {
         // Without "params" there is no answer: empty texts would cancel a pending prompt.
         if (!c.present()) return;
         std::string user, password;
         if (!c.optionalText("username", user) || !c.optionalText("password", password)) return;
         if (std::shared_ptr<TLRNAVCClient> shared = TLRNAVCClient::getWeakInstance().lock()) {
           shared->tryProxyCredentials(user, password);
         }
       }},
  };
  auto row = kCommands.find(name);
  if (row == kCommands.end()) {
    sendError("illegalCommand");
    return;
  }
  Command command(name, client, params);
  row->second(command, *this);
}

void AVCMessageBridge::sendMessage(const std::string& text) {
  TL_DEBUG_LOG(kSendCategory, "sendMessage: " << text);
  if (text.empty()) throw std::invalid_argument("Message cannot be empty");
  std::shared_ptr<MessageHandler> router = std::atomic_load(&mRouter);
  if (router) router->handle(TARGET_UI, text);
}

void AVCMessageBridge::sendMessageInternal(const Json::Value& message) {
  try {
    std::string text;
    TLUtility::jsonToString(message, text);
    static_cast<MessageBridge*>(this)->sendMessage(text);
  } catch (const std::exception& e) {
    TL_ERROR_LOG(kSendCategory, e.what());
  }
}

void AVCMessageBridge::sendError(const char* name) {
  Json::Value message(Json::objectValue);
  message["name"] = name;
  message["target"] = "ui";
  message["type"] = "error";
  sendMessageInternal(message);
}

void AVCMessageBridge::sendEvent(const char* name, const Json::Value& params) {
  Json::Value message(Json::objectValue);
  message["name"] = name;
  message["params"] = params;
  message["target"] = "ui";
  message["type"] = "event";
  sendMessageInternal(message);
}

void AVCMessageBridge::sendEventWithoutParams(const char* name) {
  Json::Value message(Json::objectValue);
  message["name"] = name;
  message["target"] = "ui";
  message["type"] = "event";
  sendMessageInternal(message);
}

void AVCMessageBridge::sendDeviceList(const char* name, const DeviceMap& devices) {
  Json::Value params;  // null for an empty list
  for (const auto& [id, label] : devices) {
    // The engine's names end in " (<id>)"; the page shows the name alone.
    const std::string::size_type cut = label.find("(" + id + ")");
    params[id] = cut == std::string::npos ? label : label.substr(0, cut);
  }
  sendEvent(name, params);
}

void AVCMessageBridge::callStatus(int status, int reason) {
  Json::Value params(Json::objectValue);
  params["status"] = status;
  params["statusReason"] = reason;
  sendEvent("callStatus", params);
}

void AVCMessageBridge::popCameras(DeviceMap cameras) { sendDeviceList("popCameras", cameras); }
void AVCMessageBridge::popMics(DeviceMap microphones) { sendDeviceList("popMics", microphones); }
void AVCMessageBridge::popSpeakers(DeviceMap speakers) { sendDeviceList("popSpeakers", speakers); }

void AVCMessageBridge::popMonitors(DeviceMap monitors) {
  Json::Value params;  // null for an empty list
  int position = 0;
  for (const auto& entry : monitors) params[entry.first] = "Monitor " + std::to_string(++position);
  sendEvent("popMonitors", params);
}

void AVCMessageBridge::activeSpeakerChange(const std::string& streamId) {
  Json::Value params(Json::objectValue);
  params["id"] = streamId;
  sendEvent("activeSpeakerChange", params);
}

void AVCMessageBridge::addVideo(const std::string& streamId, const std::string& streamType,
                                int width, int height) {
  Json::Value params(Json::objectValue);
  params["height"] = height;
  params["id"] = streamId;
  params["type"] = streamType;
  params["width"] = width;
  sendEvent("addVideo", params);
}

void AVCMessageBridge::removeVideo(const std::string& streamId, const std::string& streamType) {
  Json::Value params(Json::objectValue);
  params["id"] = streamId;
  params["type"] = streamType;
  sendEvent("removeVideo", params);
}

void AVCMessageBridge::videoSizeChange(const std::string& streamId, const std::string& streamType,
                                       int width, int height) {
  Json::Value params(Json::objectValue);
  params["height"] = height;
  params["id"] = streamId;
  params["type"] = streamType;
  params["width"] = width;
  sendEvent("videoSizeChange", params);
}

void AVCMessageBridge::selectMic(const std::string& device) {
  Json::Value params(Json::objectValue);
  params["id"] = device;
  sendEvent("selectMic", params);
}

void AVCMessageBridge::selectSpeaker(const std::string& device) {
  Json::Value params(Json::objectValue);
  params["id"] = device;
  sendEvent("selectSpeaker", params);
}

void AVCMessageBridge::selectCamera(const std::string& device) {
  Json::Value params(Json::objectValue);
  params["id"] = device;
  sendEvent("selectCamera", params);
}

// The page learns the shared display from its own choice; nothing is announced.
void AVCMessageBridge::selectDisplay(const std::string&) {}

void AVCMessageBridge::contentSendingStart(bool started) {
  Json::Value params(Json::objectValue);
  params["started"] = started;
  sendEvent("contentSendingStart", params);
}

void AVCMessageBridge::setTunnelMode(bool tunnelMode) {
  Json::Value params(Json::objectValue);
  params["mode"] = tunnelMode;
  sendEvent("setTunnelMode", params);
}

void AVCMessageBridge::setAudioOnlyMode(bool audioOnly) {
  Json::Value params(Json::objectValue);
  params["mode"] = audioOnly;
  sendEvent("setAudioOnlyMode", params);
}

void AVCMessageBridge::networkStateChange(const std::string&) {}

void AVCMessageBridge::callStatistics(const std::string& statistics) {
  TL_INFO_LOG(kCategory, "");
  Json::Value params(Json::objectValue);
  params["stats"] = statistics;
  sendEvent("callStatistics", params);
}

void AVCMessageBridge::onPluginUpdate() {
  TL_INFO_LOG(kCategory, "");
  sendEventWithoutParams("onPluginUpdate");
}

void AVCMessageBridge::microphoneMuted(bool muted) {
  TL_INFO_LOG(kCategory, "");
  Json::Value params(Json::objectValue);
  params["mute"] = muted;
  sendEvent("micMuteUI", params);
}

void AVCMessageBridge::speakerMuted(bool muted) {
  TL_INFO_LOG(kCategory, "");
  Json::Value params(Json::objectValue);
  params["mute"] = muted;
  sendEvent("audioMuteUI", params);
}

void AVCMessageBridge::selfVideoMuted(bool muted) {
  TL_INFO_LOG(kCategory, "");
  Json::Value params(Json::objectValue);
  params["mute"] = muted;
  sendEvent("videoMuteUI", params);
}

void AVCMessageBridge::updateMicVolume(int volume) {
  Json::Value params(Json::objectValue);
  params["volume"] = volume;
  sendEvent("updateMicVolume", params);
}

void AVCMessageBridge::callQualityStatus(const std::string& quality, bool encrypted) {
  Json::Value params(Json::objectValue);
  params["encrypted"] = encrypted;
  params["quality"] = quality;
  sendEvent("callQualityStatus", params);
}

void AVCMessageBridge::notifyMicMuted() { sendEventWithoutParams("notifyMicMuted"); }

void AVCMessageBridge::detectProxySettings(const std::string& url, ProxyCallback callback) {
  {
    std::lock_guard<std::mutex> lock(mProxyMutex);
    mProxyCallback = callback;
  }
  ProxySettingsMap settings;
  TLSystemProxyDetector::getInstance().detectProxy(settings, url);
  if (callback) callback(settings);
}

void AVCMessageBridge::callProxyCallback(const ProxySettingsMap& settings) {
  ProxyCallback callback;
  {
    std::lock_guard<std::mutex> lock(mProxyMutex);
    callback = mProxyCallback;
  }
  if (callback) callback(settings);
}
