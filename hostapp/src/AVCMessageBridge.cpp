/*
 * Receives the page's call commands and runs them against the call client. A command arrives
 * either as raw text, which is parsed here, or already parsed by the router. It must name the
 * target "avcClient" and a non-empty command before AVCCommandTable runs it. The client is held
 * weakly and locked anew for each command, so a command that arrives after the client is gone is
 * logged and dropped. Parameters gathered by "addParam" stay in mParams until initClient() hands
 * them to the client. The proxy callback is stored under its own mutex and always invoked outside
 * it.
 */
#include "AVCMessageBridge.h"

#include "AVCClientParameters.h"
#include "PageMessageLine.h"
#include "TLLogger.h"
#include "TLSystemProxyDetector.h"

#include <memory>
#include <stdexcept>

namespace {
constexpr const char* kCategory = "avcbridge";
constexpr const char* kTarget = "avcClient";
// A message the router has read reaches receivePageMessage(), one it has not receiveMessage(): to
// the log's readers both are the one step that receives a page's message.
constexpr const char* kReceiveMessage = "AVCMessageBridge::receiveMessage";
}  // namespace

AVCMessageBridge::AVCMessageBridge() { TL_DEBUG_LOG(kCategory, ""); }

// The callback is cleared under the mutex, so an answerProxyQuestion() on another thread reads
// either the whole callback or nothing.
AVCMessageBridge::~AVCMessageBridge() {
  TL_DEBUG_LOG(kCategory, "");
  mClient.reset();
  mClientParameters.reset();
  mParams.clear();
  std::lock_guard<std::mutex> lock(mProxyMutex);
  mProxyCallback = nullptr;
}

void AVCMessageBridge::setAVCClient(std::weak_ptr<AVCClient> client) { mClient = std::move(client); }

void AVCMessageBridge::setClientParameters(std::weak_ptr<AVCClientParameters> parameters) {
  mClientParameters = std::move(parameters);
}

// The parameters passed are only those collected so far, so every "addParam" that must reach the
// engine has to run before this call.
int AVCMessageBridge::initClient() {
  std::shared_ptr<AVCClient> client = mClient.lock();
  if (!client) return -1;
  return client->init(mParams);
}

void AVCMessageBridge::receiveMessage(const std::string& text) {
  Json::Value message;
  std::string why;
  // A line this bridge parses itself takes the same path as one the router parsed, so both are
  // logged under the one receive step.
  if (PageMessageLine::read(text, message, why)) {
    receivePageMessage(text, message);
    return;
  }
  TL_DEBUG_LOG(kCategory, "Message received: " << PageMessageLine::refused(text.size(), why));
  // Empty text is logged first and then thrown to the caller; any other text that cannot be parsed
  // is logged and dropped.
  if (text.empty()) throw std::invalid_argument("Message cannot be empty");
  TL_ERROR_LOG(kCategory, "Error parsing JSON");
}

void AVCMessageBridge::receivePageMessage(const std::string& text, const Json::Value& message) {
  TL_LOG_AS(TL_DEBUG, kCategory, kReceiveMessage, "Message received: " << PageMessageLine::shown(text, message));
  // A message that is not an object yields a null target, so it is handled like a message without
  // a target.
  const Json::Value& target = message.isObject() ? message["target"] : Json::Value::nullSingleton();
  if (target.isNull()) {
    TL_LOG_AS(TL_WARN, kCategory, kReceiveMessage, "Message target can't be null");
    return;
  }
  // Numbers and booleans pass this check as their JSON text, so a target of 3 becomes "3" and is
  // answered with "unsupportedTarget".
  if (!target.isConvertibleTo(Json::stringValue)) {
    TL_LOG_AS(TL_ERROR, kCategory, kReceiveMessage, "Message target is not a text; message dropped");
    return;
  }
  if (target.asString() != kTarget) {
    sendError("unsupportedTarget");
    return;
  }
  const Json::Value& nameMember = message["name"];
  if (!nameMember.isNull() && !nameMember.isConvertibleTo(Json::stringValue)) {
    TL_LOG_AS(TL_ERROR, kCategory, kReceiveMessage, "Command name is not a text; message dropped");
    return;
  }
  // A missing name becomes empty and is ignored, the same as an empty string.
  const std::string name = nameMember.isNull() ? std::string() : nameMember.asString();
  if (name.empty()) {
    TL_LOG_AS(TL_WARN, kCategory, kReceiveMessage, "Command is null or empty... nothing to do");
    return;
  }
  TL_LOG_AS(TL_INFO, kCategory, kReceiveMessage, "Command is: " << name);
  std::shared_ptr<AVCClient> client = mClient.lock();
  if (!client) {
    TL_LOG_AS(TL_WARN, kCategory, kReceiveMessage, "AVC client is null");
    return;
  }
  // Without a "params" member the command receives a null value, not an empty object.
  const Json::Value params = message.isMember("params") ? message["params"] : Json::Value();
  // Page input must never end the host: a failing operation costs this command only.
  try {
    // The table returns false for a name it does not know; only that case answers the page.
    if (!AVCCommandTable::run(name, *client, params, text, *this)) sendError("illegalCommand");
  } catch (const std::exception& e) {
    TL_LOG_AS(TL_ERROR, kCategory, kReceiveMessage,
              "Command " << name << " failed: " << e.what());
  }
}

void AVCMessageBridge::sendMessage(const std::string& text) { sendToPage(text); }

AVCMessageBridge::ParamMap& AVCMessageBridge::collectedParams() { return mParams; }

std::shared_ptr<AVCClientParameters> AVCMessageBridge::clientParameters() {
  return mClientParameters.lock();
}

// The callback is copied under the lock and called outside it, so a callback that calls
// detectProxySettings() again cannot deadlock on mProxyMutex.
void AVCMessageBridge::answerProxyQuestion(const ProxySettingsMap& settings) {
  ProxyCallback callback;
  {
    std::lock_guard<std::mutex> lock(mProxyMutex);
    callback = mProxyCallback;
  }
  if (callback) callback(settings);
}

// The callback is kept for later questions from the tunnel and is also answered at once with the
// detected settings.
void AVCMessageBridge::detectProxySettings(const std::string& url, ProxyCallback callback) {
  {
    std::lock_guard<std::mutex> lock(mProxyMutex);
    mProxyCallback = callback;
  }
  ProxySettingsMap settings;
  TLSystemProxyDetector::getInstance().detectProxy(settings, url);
  if (callback) callback(settings);
}
