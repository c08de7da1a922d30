#pragma once

#include "APPEvent.h"
#include "MessageBridge.h"
#include "MessageHandler.h"

#include <json/value.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

// The host's message router. Endpoints register under a target id (MessageTarget); handle()
// passes a text to the endpoint of its target. Target 1 is the router itself: the page's control
// messages, answered here as host commands or forwarded to the call bridge (target 3). Call
// commands that arrive before the call bridge exists are held, at most kMaxPendingMessages of
// them, and delivered in arrival order when it registers. When "onCallbacksRegistered" leaves
// no call bridge (the call side could not be built), each held command, and each one that
// follows, is answered with the error "callSideUnavailable" naming the command.
//
// Threads: target 1 and the registrations run on the main thread; other targets are sent from
// any thread (page events, media frames). The bridge table is read under a shared lock and the
// endpoint is called outside it, on the sender's thread. An id keeps the first bridge registered.
class AppMessageHandler : public MessageHandler {
 public:
  // Bounds the memory of a page that sends call commands but never registers its callbacks;
  // a page sends a few dozen settings before "onCallbacksRegistered".
  static constexpr std::size_t kMaxPendingMessages = 1000;
  // The error a call command gets when there is no call side to run it.
  static constexpr const char* kCallSideUnavailableError = "callSideUnavailable";
  // The text that "testProtocol" sends back: backslashes and punctuation that must pass the JSON
  // writer and the framing intact.
  static const char* const kTestProtocolMessage;
  // What "testProtocol" prints to standard output, which must land in the capture file.
  static const char* const kTestProtocolStdoutText;

  explicit AppMessageHandler(std::string appFolder);
  ~AppMessageHandler() override;

  void handle(int target, const std::string& text) override;

  void registerMessageBridge(const std::shared_ptr<MessageBridge>& bridge, int id);
  bool hasBridge(int id) const;
  // Holds a call command until the call bridge registers; past the bound the oldest is dropped.
  void queuePendingMessage(const std::string& text);
  // Called with APP_CALLBACKS_REGISTERED on "onCallbacksRegistered", on the main thread; the
  // answer "pluginInited" is sent after it returns.
  void setAppEventCallback(std::function<void(APPEvent)> callback);
  // Read right after the APP_CALLBACKS_REGISTERED callback: 0 when the call side is ready, else
  // the engine's error code, answered with "onPluginFail" instead of "pluginInited".
  void setCallSideStatus(std::function<int()> status);

 private:
  void handleControlMessage(const std::string& text, const Json::Value& message);
  void handleHostCommand(const Json::Value& message);
  void answerCallCommand(const Json::Value& message);
  // "onCallbacksRegistered" built no call bridge: answers the held commands, and from now on
  // answers call commands at once instead of holding them.
  void refuseCallCommands();
  std::shared_ptr<MessageBridge> findBridge(int id) const;
  // The "pong" answer for `version`, written once and kept while the version stays the same:
  // a page pings often, and writing the same four members anew cost more than the rest of it.
  const std::string& pongText(const std::string& version);
  // Sends an answer to the page; `warnIfNoBridge` logs when there is nowhere to send it.
  void sendToUi(const std::string& text, bool warnIfNoBridge);

  mutable std::shared_mutex mBridgeLock;
  std::map<int, std::shared_ptr<MessageBridge>> mBridges;  // guarded by mBridgeLock
  std::deque<std::pair<int, std::string>> mPending;       // guarded by mBridgeLock
  std::string mAppFolder;
  std::function<void(APPEvent)> mAppEventCallback;
  std::function<int()> mCallSideStatus;
  struct Pong {
    std::string version;
    std::string text;
  };
  std::optional<Pong> mPong;  // main thread only, as the host commands
  bool mCallSideUnavailable = false;  // main thread
};
