#include "AVCCommandTable.h"

#include "AVCClientParameters.h"
#include "PageCommandMembers.h"
#include "PageMessageLine.h"
#include "TLLogger.h"

#include <boost/lexical_cast.hpp>

#include <functional>
#include <stdexcept>

namespace {
constexpr const char* kCategory = "avcbridge";
constexpr int kDefaultMaxCallrate = 512;

// The parameters of one command, read with the conversions the page relies on (numbers and
// booleans as text; reals truncated and booleans as 0 or 1 for integers; numbers as booleans).
// Each getter is false when the command must not run: "params" or a required member missing or
// null (silently), or a member of a type that cannot be converted (logged). Only the members
// that the page command table lists for the command are read, so that its log lines know each.
class Command {
 public:
  Command(const std::string& commandName, AVCClient& target, const Json::Value& params, std::string_view text,
          const PageMessageLine::Members& members)
      : name(commandName), client(target), mParams(params), mText(text), mMembers(members) {}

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
    const Json::Value& value = listed(key);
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
    const Json::Value& value = listed(key);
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
  // The "params" as a log line shows them: the page's bytes, masked as the table says.
  PageMessageLine::Text shownParams() const { return PageMessageLine::shownParams(mText, mParams, "avcClient", name); }

  const std::string& name;
  AVCClient& client;

 private:
  // The member `key` of the params object; it must be one the table lists.
  const Json::Value& listed(const char* key) const {
    if (mMembers.find(key) == mMembers.end()) {
      throw std::logic_error(name + " reads the member \"" + key + "\", which the page command table does not list");
    }
    return mParams[key];
  }

  const Json::Value* member(const char* key) {
    if (!present()) return nullptr;
    const Json::Value& value = listed(key);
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
  std::string_view mText;
  const PageMessageLine::Members& mMembers;
};

}  // namespace

bool AVCCommandTable::run(const std::string& name, AVCClient& client, const Json::Value& params,
                          std::string_view text, Host& host) {
  using Run = std::function<void(Command&, Host&)>;
  // Commands of one member: it is read with its type and handed to one client operation.
  const auto withText = [](const char* key, auto operation) -> Run {
    return [key, operation](Command& c, Host&) {
      std::string v;
      if (c.text(key, v)) (c.client.*operation)(v);
    };
  };
  const auto withBool = [](const char* key, auto operation) -> Run {
    return [key, operation](Command& c, Host&) {
      bool v = false;
      if (c.boolean(key, v)) (c.client.*operation)(v);
    };
  };
  const auto withInt = [](const char* key, auto operation) -> Run {
    return [key, operation](Command& c, Host&) {
      int v = 0;
      if (c.integer(key, v)) (c.client.*operation)(v);
    };
  };
  static const std::map<std::string, Run> kCommands = {
      {"init", [](Command& c, Host& b) { c.client.init(b.collectedParams()); }},
      {"destroy", [](Command& c, Host&) { c.client.destroy(); }},
      {"setUsername", withText("name", &AVCClient::setUsername)},
      {"setPassword", withText("password", &AVCClient::setPassword)},
      {"setAuthorizationName", withText("name", &AVCClient::setAuthorizationName)},
      {"setUserAgent", withText("userAgent", &AVCClient::setUserAgent)},
      {"setCallrate", withInt("rate", &AVCClient::setCallrate)},
      {"enableSVC", withBool("enable", &AVCClient::enableSVC)},
      {"setTunnelMode", withBool("mode", &AVCClient::setTunnelMode)},
      {"encryptCall", withBool("encrypt", &AVCClient::encryptCall)},
      {"setMaxCallrates",
       [](Command& c, Host&) {
         if (!c.present()) return;
         int avc = 0, svc = 0, avcTunnel = 0, svcTunnel = 0;
         if (c.integerOr("maxAVC", kDefaultMaxCallrate, avc) &&
             c.integerOr("maxSVC", kDefaultMaxCallrate, svc) &&
             c.integerOr("maxAVCTunnel", kDefaultMaxCallrate, avcTunnel) &&
             c.integerOr("maxSVCTunnel", kDefaultMaxCallrate, svcTunnel)) {
           c.client.setMaxCallrates(avc, svc, avcTunnel, svcTunnel);
         }
       }},
      {"startCall",
       [](Command& c, Host&) {
         std::string address;
         if (c.text("address", address)) c.client.startCall(CallAddress(std::move(address)));
       }},
      {"stopCall", [](Command& c, Host&) { c.client.stopCall(); }},
      {"startContent", [](Command& c, Host&) { c.client.startContent(); }},
      {"stopContent", [](Command& c, Host&) { c.client.stopContent(); }},
      {"sendDTMFKey",
       [](Command& c, Host&) {
         std::string keys;
         if (!c.text("key", keys)) return;
         for (char key : keys) c.client.sendDTMFKey(key);
       }},
      {"getMediaStats", [](Command& c, Host&) { c.client.sendMediaStats(); }},
      {"muteMicrophone", withBool("mute", &AVCClient::muteMicrophone)},
      {"muteSelfVideo", withBool("mute", &AVCClient::muteSelfVideo)},
      {"muteSpeaker", withBool("mute", &AVCClient::muteSpeaker)},
      {"setMicrophoneVolume", withInt("volume", &AVCClient::setMicrophoneVolume)},
      {"setSpeakerVolume", withInt("volume", &AVCClient::setSpeakerVolume)},
      {"getMicrophoneVolume", [](Command& c, Host&) { c.client.getMicrophoneVolume(); }},
      {"getSpeakerVolume", [](Command& c, Host&) { c.client.getSpeakerVolume(); }},
      {"getCurrentMicVolume", [](Command& c, Host&) { c.client.getCurrentMicVolume(); }},
      {"enableMicrophoneTest", withBool("enable", &AVCClient::enableMicrophoneTest)},
      {"speakerTest", [](Command& c, Host&) { c.client.playAudioChime(""); }},
      {"startCamera", [](Command& c, Host&) { c.client.startCamera(); }},
      {"stopCamera", [](Command& c, Host&) { c.client.stopCamera(); }},
      {"startPlayRingtone", withBool("play", &AVCClient::startPlayRingtone)},
      {"setLogLevel", withText("level", &AVCClient::setLogLevel)},
      {"sendKeyFrameReqFn",
       [](Command& c, Host&) {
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
       [](Command& c, Host& b) {
         TL_DEBUG_LOG(kCategory, "Got proxy settings: ");
         if (!c.raw().isNull()) TL_DEBUG_LOG(kCategory, "Got proxy settings: " << c.shownParams());
         // The page's settings are not used: the tunnel is told to go on without a proxy.
         b.answerProxyQuestion(ProxySettingsMap());
       }},
      {"addParam",
       [](Command& c, Host& b) {
         std::string key, value;
         if (!c.text("key", key) || !c.optionalText("value", value)) return;
         if (key.empty()) {
           TL_ERROR_LOG(kCategory, "addParam with an empty key; dropped");
           return;
         }
         b.collectedParams()[key] = value;
         if (auto parameters = b.clientParameters()) parameters->addParam(key, value);
       }},
      {"tryProxyCredentials",
       [](Command& c, Host& b) {
         // Without "params" there is no answer: empty texts would cancel a pending prompt.
         if (!c.present()) return;
         std::string user, password;
         if (!c.optionalText("username", user) || !c.optionalText("password", password)) return;
         if (auto parameters = b.clientParameters()) {
           parameters->tryProxyCredentials(user, password);
         }
       }},
  };
  auto row = kCommands.find(name);
  if (row == kCommands.end()) return false;
  const PageMessageLine::Members* members = pageCommandMembers("avcClient", name);
  if (members == nullptr) throw std::logic_error(name + " is missing from the page command table");
  Command command(name, client, params, text, *members);
  row->second(command, host);
  return true;
}
