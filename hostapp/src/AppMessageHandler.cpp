/*
 * Routes the page's messages by target id. Messages for any id other than the host are forwarded
 * unparsed to the bridge registered for that id. Host messages are parsed once and then split by
 * their "target" member. "host" commands are answered here. "avcClient" commands go to the call
 * bridge, wait in a bounded queue until that bridge registers, or are answered with an error once
 * the call side is known to be unavailable. The bridge map and the queue share one shared_mutex,
 * and messages are always delivered to bridges outside it.
 */
#include "AppMessageHandler.h"

#include "PageMessageLine.h"
#include "TLLogger.h"
#include "TLSystemUtility.h"
#include "TLUtility.h"

#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {
constexpr const char* kCategory = "msgHdl";

// The member as text the way the page may send it: text, or a number or boolean as its JSON text.
// Empty for null; false for arrays and objects.
bool memberText(const Json::Value& member, std::string& out) {
  // Examples: 7 gives "7", true gives "true", and null gives "" with a true result. An array or
  // object gives false.
  out.clear();
  if (member.isNull()) return true;
  if (member.isString() || member.isNumeric() || member.isBool()) {
    out = member.asString();
    return true;
  }
  return false;
}
}  // namespace

const char* const AppMessageHandler::kTestProtocolMessage =
    R"(\\\\usd3e23&^^^##@!@@#@#@)_#I@_#I@_I#@_)O#_@O#@+O#@+#O@+#@+#O@#@P+#O@/////\')";
const char* const AppMessageHandler::kTestProtocolStdoutText =
    "DVFreeThread - CFMachPortCreateWithPort hack = 0x787551c0, fPowerNotifyPort= 0x787551a0";

AppMessageHandler::AppMessageHandler(std::string appFolder) : mAppFolder(std::move(appFolder)) {
  TL_INFO_LOG("appMsgHdl", "");
}

AppMessageHandler::~AppMessageHandler() {
  TL_INFO_LOG(kCategory, "");
  mAppEventCallback = nullptr;
  mCallSideStatus = nullptr;
  mAppFolder.clear();
  std::unique_lock<std::shared_mutex> lock(mBridgeLock);
  mPending.clear();
  mBridges.clear();
}

void AppMessageHandler::setCallSideStatus(std::function<int()> status) {
  mCallSideStatus = std::move(status);
}

void AppMessageHandler::setAppEventCallback(std::function<void(APPEvent)> callback) {
  mAppEventCallback = std::move(callback);
}

// Held texts for this id are collected under the lock and delivered after it is released, in
// arrival order, so a bridge that calls back into the router does not block on mBridgeLock.
// Clearing the whole queue drops only these texts, because queuePendingMessage() queues for
// TARGET_AVC_CLIENT alone.
void AppMessageHandler::registerMessageBridge(const std::shared_ptr<MessageBridge>& bridge, int id) {
  TL_INFO_LOG(kCategory, "Registering the bridge: " << id);
  std::vector<std::string> held;
  {
    std::unique_lock<std::shared_mutex> lock(mBridgeLock);
    mBridges.emplace(id, bridge);
    bool any = false;
    for (auto& [pendingId, text] : mPending) {
      if (pendingId == id) {
        held.push_back(std::move(text));
        any = true;
      }
    }
    if (any) mPending.clear();
  }
  if (held.empty() || !bridge) return;
  TL_INFO_LOG(kCategory, "Sending pending messages to " << id);
  for (const std::string& text : held) bridge->receiveMessage(text);
}

bool AppMessageHandler::hasBridge(int id) const {
  std::shared_lock<std::shared_mutex> lock(mBridgeLock);
  return mBridges.count(id) != 0;
}

std::shared_ptr<MessageBridge> AppMessageHandler::findBridge(int id) const {
  std::shared_lock<std::shared_mutex> lock(mBridgeLock);
  auto found = mBridges.find(id);
  return found == mBridges.end() ? nullptr : found->second;
}

void AppMessageHandler::queuePendingMessage(const std::string& text) {
  std::unique_lock<std::shared_mutex> lock(mBridgeLock);
  // At the limit the oldest command is dropped, so of kMaxPendingMessages + 1 commands the first
  // one is lost.
  if (mPending.size() >= kMaxPendingMessages) {
    mPending.pop_front();
    TL_WARN_LOG(kCategory, "Too many call commands held before the call side exists; dropped the oldest");
  }
  mPending.emplace_back(TARGET_AVC_CLIENT, text);
}

void AppMessageHandler::handle(int target, const std::string& text) {
  // Non-host targets are forwarded unparsed; an id with no registered bridge loses its message
  // with a warning.
  if (target != TARGET_HOST) {
    auto bridge = findBridge(target);
    if (!bridge) {
      TL_WARN_LOG(kCategory, "No object to handle this message....returning");
      return;
    }
    bridge->receiveMessage(text);
    return;
  }
  // The message is parsed once: what is dispatched is what the line shows.
  Json::Value message;
  std::string why;
  const bool parsed = PageMessageLine::read(text, message, why);
  // The line is logged before the empty check, so even an empty message leaves a record before the
  // exception reaches the caller.
  TL_DEBUG_LOG(kCategory, "Message received: " << (parsed ? PageMessageLine::shown(text, message)
                                                          : PageMessageLine::refused(text.size(), why)));
  if (text.empty()) throw std::invalid_argument("Message cannot be empty");
  if (!parsed) {
    TL_ERROR_LOG(kCategory, "Error parsing JSON");
    return;
  }
  // Page input must never end the program: a type the router does not expect, or a failure in
  // a command's work, costs this message only.
  try {
    handleControlMessage(text, message);
  } catch (const std::exception& e) {
    TL_ERROR_LOG(kCategory, "Message dropped: " << e.what());
  }
}

void AppMessageHandler::handleControlMessage(const std::string& text, const Json::Value& message) {
  if (!message.isObject()) {
    TL_WARN_LOG(kCategory, "Message is not a JSON object....returning");
    return;
  }
  // Looked up through the const operator, which finds the member without adding a null one.
  const Json::Value& targetMember = std::as_const(message)["target"];
  if (targetMember.isNull()) {
    TL_WARN_LOG(kCategory, "Message target can't be null");
    return;
  }
  std::string target;
  // A target that is text but neither "host" nor "avcClient", such as a number sent as 5, is
  // ignored without any answer.
  if (!memberText(targetMember, target)) {
    TL_WARN_LOG(kCategory, "Message target is not text....returning");
    return;
  }
  if (target == "host") {
    handleHostCommand(message);
  } else if (target == "avcClient") {
    // The three cases: a registered bridge runs the command now; a call side marked unavailable
    // answers it with an error; otherwise it is held until the bridge registers.
    if (auto bridge = findBridge(TARGET_AVC_CLIENT)) {
      bridge->receivePageMessage(text, message);
    } else if (mCallSideUnavailable) {
      answerCallCommand(message);
    } else {
      TL_WARN_LOG(kCategory,
                  "NO bridge to handle avcClient target, we will try sending them after it registers ...");
      queuePendingMessage(text);
    }
  }
}

void AppMessageHandler::handleHostCommand(const Json::Value& message) {
  std::string command;
  if (!memberText(message["name"], command)) command.clear();  // a non-text name names nothing
  if (!command.empty()) TL_INFO_LOG(kCategory, "Command is: " << command);

  std::string answer;
  // The pong text is rebuilt only when the version read from the app folder differs from the
  // cached one.
  if (command == "ping") {
    sendToUi(pongText(TLSystemUtility::readVersion(mAppFolder)), false);
  } else if (command == "onCallbacksRegistered") {
    // Without an event callback the page gets no answer at all.
    if (!mAppEventCallback) return;
    // The callback runs synchronously, so when the controller builds the call side here, its
    // bridge is already registered by the next line; if it is missing, held commands are refused.
    mAppEventCallback(APP_CALLBACKS_REGISTERED);
    if (!hasBridge(TARGET_AVC_CLIENT)) refuseCallCommands();
    // Without a status function the status counts as 0. A status of -1 sends "onPluginFail" with
    // error -1 instead of "pluginInited".
    const int failure = mCallSideStatus ? mCallSideStatus() : 0;
    Json::Value inited(Json::objectValue);
    inited["type"] = "event";
    inited["target"] = "ui";
    if (failure == 0) {
      inited["name"] = "pluginInited";
    } else {
      // A call engine that did not start is not reported as ready.
      inited["name"] = "onPluginFail";
      Json::Value params(Json::objectValue);
      params["error"] = failure;
      params["msg"] = "The call engine failed to start";
      inited["params"] = params;
    }
    TLUtility::jsonToString(inited, answer);
    sendToUi(answer, false);
  } else if (command == "onDownloadComplete") {
    // Updates are installed by the plug-in's launcher; the host has none, and must never install
    // an archive that a page names.
    TL_WARN_LOG(kCategory, "onDownloadComplete is not handled by the host program; nothing is installed");
  } else if (command == "testProtocol") {
    // The text goes to the process's standard output, which the controller redirected away from
    // the channel, while the answer travels through the UI bridge.
    std::cout << kTestProtocolStdoutText;
    Json::Value params(Json::objectValue);
    params["message"] = kTestProtocolMessage;
    TLUtility::constructJsonToSring("ui", "event", "testProtocol", params, answer);
    sendToUi(answer, false);
  } else {
    // An unknown command, including a missing or non-text name, gets "illegalCommand", with a
    // warning logged if no UI bridge exists.
    Json::Value illegal(Json::objectValue);
    illegal["name"] = "illegalCommand";
    illegal["type"] = "error";
    illegal["target"] = "ui";
    TLUtility::jsonToString(illegal, answer);
    sendToUi(answer, true);
  }
}

void AppMessageHandler::refuseCallCommands() {
  // The queue is swapped out under the lock and answered outside it. Setting mCallSideUnavailable
  // makes every later call command get its answer at once in handleControlMessage().
  std::deque<std::pair<int, std::string>> held;
  {
    std::unique_lock<std::shared_mutex> lock(mBridgeLock);
    held.swap(mPending);
  }
  // The warning is logged on the first refusal, and again only when a later refusal still finds
  // held commands.
  if (!mCallSideUnavailable || !held.empty()) {
    TL_WARN_LOG(kCategory, "No call side to run call commands: the " << held.size()
                               << " held and those that follow are answered with "
                               << kCallSideUnavailableError);
  }
  mCallSideUnavailable = true;
  for (const auto& [id, text] : held) {
    Json::Value message;
    std::string why;
    // Each held text was parsed once already, as an object.
    if (PageMessageLine::read(text, message, why)) answerCallCommand(message);
  }
}

void AppMessageHandler::answerCallCommand(const Json::Value& message) {
  std::string command;
  // The error names kCallSideUnavailableError and echoes the command, which is empty when the name
  // is missing or not text.
  if (!memberText(message["name"], command)) command.clear();  // a non-text name names nothing
  TL_WARN_LOG(kCategory, "No call side: the call command " << command << " is not run");
  Json::Value params(Json::objectValue);
  params["command"] = command;
  std::string answer;
  TLUtility::constructJsonToSring("ui", "error", kCallSideUnavailableError, params, answer);
  sendToUi(answer, true);
}

// The returned reference stays valid until a call with a different version replaces the cached
// text.
const std::string& AppMessageHandler::pongText(const std::string& version) {
  if (!mPong || mPong->version != version) {
    Json::Value pong(Json::objectValue);
    pong["name"] = "pong";
    pong["type"] = "event";
    pong["target"] = "ui";
    pong["pluginVersion"] = version;
    std::string text;
    TLUtility::jsonToString(pong, text);
    mPong = Pong{version, std::move(text)};
  }
  return mPong->text;
}

// Routine answers pass false, so a missing UI bridge drops them silently; error answers log the
// loss.
void AppMessageHandler::sendToUi(const std::string& text, bool warnIfNoBridge) {
  if (auto bridge = findBridge(TARGET_UI)) {
    bridge->receiveMessage(text);
  } else if (warnIfNoBridge) {
    TL_WARN_LOG(kCategory, "NO bridge to handle ui target");
  }
}
