#include "AppMessageHandler.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Records every text delivered to it, in one log shared by several bridges.
struct RecordingBridge : MessageBridge {
  RecordingBridge(std::vector<std::string>& log, std::string tag) : mLog(log), mTag(std::move(tag)) {}
  void receiveMessage(const std::string& text) override { mLog.push_back(mTag + text); }
  void sendMessage(const std::string&) override {}
  std::vector<std::string>& mLog;
  std::string mTag;
};

std::string callCommand(int n) {
  return R"({"target":"avcClient","name":"addParam","params":{"n":)" + std::to_string(n) + "}}";
}

class AppMessageHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tltest::dataHome();
    router = std::make_shared<AppMessageHandler>("/opt/x/4.5.6/host/bin");
    ui = std::make_shared<RecordingBridge>(log, "ui:");
    router->registerMessageBridge(ui, TARGET_UI);
  }
  std::vector<std::string> log;
  std::shared_ptr<AppMessageHandler> router;
  std::shared_ptr<RecordingBridge> ui;
};

// Fails if call commands held before the call bridge exists are lost, reordered, or delivered
// after "pluginInited"; or if a repeated "onCallbacksRegistered" stops being answered.
TEST_F(AppMessageHandlerTest, HeldCommandsReachTheCallBridgeBeforePluginInited) {
  auto call = std::make_shared<RecordingBridge>(log, "call:");
  int registrations = 0;
  router->setAppEventCallback([&](APPEvent event) {
    ASSERT_EQ(event, APP_CALLBACKS_REGISTERED);
    if (++registrations == 1) router->registerMessageBridge(call, TARGET_AVC_CLIENT);
  });
  for (int i = 0; i < 3; ++i) router->handle(TARGET_HOST, callCommand(i));
  EXPECT_TRUE(log.empty());
  router->handle(TARGET_HOST, R"({"target":"host","name":"onCallbacksRegistered"})");
  router->handle(TARGET_HOST, callCommand(3));
  router->handle(TARGET_HOST, R"({"target":"host","name":"onCallbacksRegistered"})");
  const std::string inited = R"(ui:{"name":"pluginInited","target":"ui","type":"event"})";
  EXPECT_EQ(log, (std::vector<std::string>{"call:" + callCommand(0), "call:" + callCommand(1),
                                           "call:" + callCommand(2), inited, "call:" + callCommand(3),
                                           inited}));
  EXPECT_EQ(registrations, 2);
}

// Fails if call commands held for a call side that could not be built are never run nor answered
// (the page waits for them), if one sent afterwards is held again instead of answered, or if an
// answer loses the command's name or comes after the failure report of its "onCallbacksRegistered".
TEST_F(AppMessageHandlerTest, CallCommandsAreAnsweredWhenNoCallSideWasBuilt) {
  int registrations = 0;
  router->setAppEventCallback([&](APPEvent) { ++registrations; });  // builds nothing
  router->setCallSideStatus([] { return -1; });
  const std::string registered = R"({"target":"host","name":"onCallbacksRegistered"})";
  router->handle(TARGET_HOST, callCommand(0));
  router->handle(TARGET_HOST, R"({"target":"avcClient","name":"startCall","params":{"address":"a@b"}})");
  router->handle(TARGET_HOST, registered);
  router->handle(TARGET_HOST, R"({"target":"avcClient","name":"muteMicrophone","params":{"mute":true}})");
  router->handle(TARGET_HOST, registered);
  auto unavailable = [](const std::string& command) {
    return R"(ui:{"name":"callSideUnavailable","params":{"command":")" + command +
           R"("},"target":"ui","type":"error"})";
  };
  const std::string failed =
      R"(ui:{"name":"onPluginFail","params":{"error":-1,"msg":"The call engine failed to start"},"target":"ui","type":"event"})";
  EXPECT_EQ(log, (std::vector<std::string>{unavailable("addParam"), unavailable("startCall"), failed,
                                           unavailable("muteMicrophone"), failed}));
  EXPECT_EQ(registrations, 2);
  // Nothing stays held for a bridge that might come later.
  log.clear();
  router->registerMessageBridge(std::make_shared<RecordingBridge>(log, "call:"), TARGET_AVC_CLIENT);
  EXPECT_TRUE(log.empty());
}

// Fails if a page that never registers its callbacks can make the held list grow without bound,
// or if the bound drops the newest commands instead of the oldest.
TEST_F(AppMessageHandlerTest, HeldCommandsAreBounded) {
  const int total = static_cast<int>(AppMessageHandler::kMaxPendingMessages) + 5;
  for (int i = 0; i < total; ++i) router->handle(TARGET_HOST, callCommand(i));
  auto call = std::make_shared<RecordingBridge>(log, "");
  router->registerMessageBridge(call, TARGET_AVC_CLIENT);
  ASSERT_EQ(log.size(), AppMessageHandler::kMaxPendingMessages);
  EXPECT_EQ(log.front(), callCommand(5));
  EXPECT_EQ(log.back(), callCommand(total - 1));
}

// Fails if a later registration replaces the first bridge of an id, or if texts for an id
// without a bridge go anywhere.
TEST_F(AppMessageHandlerTest, FirstBridgeOfAnIdStays) {
  auto first = std::make_shared<RecordingBridge>(log, "first:");
  auto second = std::make_shared<RecordingBridge>(log, "second:");
  router->registerMessageBridge(first, TARGET_MEDIA_SOCKET);
  router->registerMessageBridge(second, TARGET_MEDIA_SOCKET);
  router->handle(TARGET_MEDIA_SOCKET, "frame");
  router->handle(9, "lost");
  EXPECT_EQ(log, std::vector<std::string>{"first:frame"});
  EXPECT_FALSE(router->hasBridge(9));
}

// Fails if "onCallbacksRegistered" is answered while nobody builds the call side, or if an
// empty text is not refused.
TEST_F(AppMessageHandlerTest, NoCallbackNoAnswerAndEmptyTextRefused) {
  router->handle(TARGET_HOST, R"({"target":"host","name":"onCallbacksRegistered"})");
  EXPECT_TRUE(log.empty());
  EXPECT_THROW(router->handle(TARGET_HOST, ""), std::invalid_argument);
}

// Fails if a reader that refused or threw on one message carries anything over to the next: the
// router keeps one reader per thread for all messages, so a broken message must not cost the
// page's next "ping" its "pong", nor leave part of itself in the next parse.
TEST_F(AppMessageHandlerTest, AMessageThatFailsToParseDoesNotSpoilTheNext) {
  const std::string pong = R"(ui:{"name":"pong","pluginVersion":"4.5.6","target":"ui","type":"event"})";
  const std::string tooDeep = std::string(5000, '[') + std::string(5000, ']');
  const std::vector<std::string> broken = {
      tooDeep,                         // the reader throws
      R"({"target":"host","name":)",   // ends inside the message
      R"({"target":"host" "name"})",   // a missing separator
      "not json at all",
  };
  for (const std::string& text : broken) {
    SCOPED_TRACE(text.substr(0, 40));
    log.clear();
    router->handle(TARGET_HOST, text);
    router->handle(TARGET_HOST, R"({"target":"host","name":"ping"})");
    EXPECT_EQ(log, std::vector<std::string>{pong});
  }
}

}  // namespace
