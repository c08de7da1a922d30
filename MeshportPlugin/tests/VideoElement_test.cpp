// The video element in-process: its parameters, its window names and the process-wide counter,
// and its render requests to the real call client over the stand-in SDK (whose call log shows
// what reached the SDK).
#include "QENSimHarness.h"
#include "QueueingHost.h"
#include "TLRNAVCClient.h"
#include "TestEnvironment.h"
#include "VideoPlugin.h"
#include "VideoPluginAPI.h"
#include "VideoWindow.h"
#include "VideoWindowEventHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Params = std::vector<std::pair<std::string, FB::variant>>;

std::shared_ptr<VideoPlugin> makeElement(const Params& params) {
  auto element = std::make_shared<VideoPlugin>();
  element->setWeakSelf(element);
  element->setHost(std::make_shared<QueueingHost>());
  element->setParams(params);
  return element;
}

Params streamParams(const std::string& id, const std::string& type) {
  return {{"streamID", FB::variant(id)}, {"streamType", FB::variant(type)}};
}

void attach(VideoPlugin& element, unsigned long window) {
  FB::PluginEvent event{FB::PluginEvent::Type::WindowAttached};
  event.window = window;
  element.handleEvent(event);
}

bool loaded(VideoPlugin& element) {
  auto api = std::dynamic_pointer_cast<VideoPluginAPI>(element.getRootJSAPI());
  return api && api->get_loaded();
}

// The counter value at the end of a window name ("..._<n>").
int suffixOf(const std::string& name) { return std::stoi(name.substr(name.rfind('_') + 1)); }

// The name of the element's video window, as its render request writes it into the log before it
// goes to the call client (none runs here).
std::string windowNameOf(VideoPlugin& element) {
  const std::string head = "renderStream for window: ";
  const std::size_t start = tltest::readLog(tltest::openLogPath()).size();
  element.renderStream(true);
  const std::string log = tltest::readLog(tltest::openLogPath());
  const std::size_t at = log.find(head, start);
  if (at == std::string::npos) return "";
  const std::size_t from = at + head.size();
  return log.substr(from, log.find(", render: ", from) - from);
}

// Fails if a missing required parameter still loads the element (or loses the id read before
// it), if the type text is matched loosely, if a size with a unit is taken or stops the set-up,
// or if a size failure lets the later "height" through.
TEST(VideoElementParameters, ReadAsTheElementGivesThem) {
  struct Case {
    const char* name;
    Params params;
    std::string id;
    int32_t type;
    int32_t width;
    int32_t height;
    bool loaded;
  };
  const Case cases[] = {
      {"no parameters", {}, "", 0, 320, 180, false},
      {"no streamType", {{"streamID", FB::variant(std::string("12"))}}, "12", 0, 320, 180, false},
      {"no streamID", {{"streamType", FB::variant(std::string("LOCAL"))}}, "", 0, 320, 180, false},
      {"lower-case type", streamParams("3", "local"), "3", 0, 320, 180, true},
      {"content", streamParams("100", "CONTENT"), "100", 3, 320, 180, true},
      {"sizes",
       {{"streamID", FB::variant(std::string("2"))}, {"streamType", FB::variant(std::string("REMOTE"))},
        {"width", FB::variant(std::string("640"))}, {"height", FB::variant(std::string("-360"))}},
       "2", 2, 640, -360, true},
      {"width with a unit",
       {{"streamID", FB::variant(std::string("2"))}, {"streamType", FB::variant(std::string("REMOTE"))},
        {"width", FB::variant(std::string("12px"))}, {"height", FB::variant(std::string("90"))}},
       "2", 2, 320, 180, true},
      {"height with a blank",
       {{"streamID", FB::variant(std::string("1"))}, {"streamType", FB::variant(std::string("LOCAL"))},
        {"width", FB::variant(std::string("64"))}, {"height", FB::variant(std::string(" 90"))}},
       "1", 1, 64, 180, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto element = makeElement(c.params);
    element->onPluginReady();
    EXPECT_EQ(element->getStreamId(), c.id);
    EXPECT_EQ(element->getStreamType(), c.type);
    EXPECT_EQ(element->getWidth(), c.width);
    EXPECT_EQ(element->getHeight(), c.height);
    EXPECT_EQ(loaded(*element), c.loaded);
  }
}

class CreationRecorder : public VideoWindowEventHandler {
 public:
  void onVideoWindowCreated() override { ++created; }
  void onVideoWindowDestroyed() override {}
  void onVideoWindowDoubleClicked() override {}
  int created = 0;
};

// Fails if a window name does not follow type text + "VideoWindow_" + id + "_" + counter, if an
// unknown type is not "UNKNOWN", if two windows share a counter value, or if the handle is
// adopted before create (or the handler is not told, or a missing handler is called).
TEST(VideoWindowNames, TypeIdAndProcessWideCounter) {
  struct Case {
    int32_t type;
    std::string id;
    std::string prefix;
  };
  const Case cases[] = {
      {2, "12", "REMOTEVideoWindow_12_"}, {0, "12", "UNKNOWNVideoWindow_12_"},
      {7, "5", "UNKNOWNVideoWindow_5_"},  {1, "", "LOCALVideoWindow__"},
      {3, "100", "CONTENTVideoWindow_100_"},
  };
  int previous = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    CreationRecorder handler;
    VideoWindow window(0x400001, &handler, c.type, c.id);
    const std::string& name = window.getName();
    EXPECT_EQ(name.substr(0, c.prefix.size()), c.prefix);
    EXPECT_EQ(name.size(), c.prefix.size() + std::to_string(suffixOf(name)).size());
    if (previous >= 0) {
      EXPECT_EQ(suffixOf(name), previous + 1);
    }
    previous = suffixOf(name);
    EXPECT_EQ(window.getHWND(), 0u);
    window.changeSize(10, 10);
    window.close();
    EXPECT_FALSE(window.isCreated());
    window.create();
    EXPECT_EQ(window.getHWND(), 0x400001u);
    EXPECT_EQ(handler.created, 1);
  }
  VideoWindow unhandled(0x400002, nullptr, 1, "1");
  unhandled.create();
  EXPECT_EQ(unhandled.getHWND(), 0x400002u);
}

// Fails if the window counter is kept per element (or per stream) instead of per process, or if
// a second attach keeps the old name, so the call client could not tell the new window apart.
TEST(VideoWindowNames, CounterRunsAcrossElements) {
  auto local = makeElement(streamParams("1", "LOCAL"));
  auto remote = makeElement(streamParams("2", "REMOTE"));
  auto content = makeElement(streamParams("3", "CONTENT"));
  for (auto* element : {local.get(), remote.get(), content.get()}) element->onPluginReady();
  attach(*local, 0x500001);
  attach(*remote, 0x500002);
  attach(*content, 0x500003);
  const std::string localName = windowNameOf(*local);
  ASSERT_EQ(localName.rfind("LOCALVideoWindow_1_", 0), 0u) << localName;
  const int first = suffixOf(localName);
  EXPECT_EQ(windowNameOf(*remote), "REMOTEVideoWindow_2_" + std::to_string(first + 1));
  EXPECT_EQ(windowNameOf(*content), "CONTENTVideoWindow_3_" + std::to_string(first + 2));
  attach(*local, 0x500004);
  EXPECT_EQ(windowNameOf(*local), "LOCALVideoWindow_1_" + std::to_string(first + 3));
}

// The element against the real call client and the stand-in SDK.
class VideoElementRender : public ::testing::Test {
 protected:
  void SetUp() override {
    tltest::dataHome();
    mSim.reset();
  }
  void TearDown() override { mClient.reset(); }
  void startClient() {
    mClient = TLRNAVCClient::getInstance(TL_BIN_DIR);
    ASSERT_EQ(mClient->init({}), 0);
    mSim.clearCallLog();
  }
  // What reached the SDK's window entry points: "attach <type>:<id> <window>", "detach <type>:<id>".
  std::vector<std::string> windowCalls() {
    std::vector<std::string> calls;
    for (const Json::Value& call : mSim.callLog()) {
      const std::string fn = call["fn"].asString();
      if (fn == "SetStreamWnd") {
        calls.push_back("attach " + call["args"][2].asString() + " " + call["args"][3].asString());
      } else if (fn == "DetachStreamWnd") {
        calls.push_back("detach " + call["args"][2].asString());
      }
    }
    return calls;
  }

  qentest::QENSim mSim;
  std::shared_ptr<TLRNAVCClient> mClient;
};

using Calls = std::vector<std::string>;

// Fails if a window attached before the parameters or before the call client is asked for with
// an empty id or marked rendering after a refusal, so that the later set-up never draws it; or if
// the call object's retry asks again for a window that is already drawn.
TEST_F(VideoElementRender, PendingRequestIsRetriedOnceEverythingExists) {
  auto element = makeElement(streamParams("5", "LOCAL"));
  attach(*element, 257);        // before the parameters
  element->onPluginReady();     // before the call client
  EXPECT_TRUE(windowCalls().empty());
  startClient();
  VideoPlugin::retryPendingRenders();
  VideoPlugin::retryPendingRenders();
  element->init();
  EXPECT_EQ(windowCalls(), Calls({"attach 1:5 257"}));
}

// Fails if an element whose "streamType" is not one of the three known texts asks the call
// client to draw (at its start, on the call object's retry, on its own or the page's request),
// which would bind the window to a stream of no known kind; the same steps with a known type
// draw it.
TEST_F(VideoElementRender, UnknownStreamTypeNeverAsksToRender) {
  startClient();
  // Remote and content streams are drawn only during a call: place one, so the engine itself
  // refuses nothing.
  ASSERT_EQ(mClient->startCall(CallAddress("sip:room@example.com")), 0);
  struct Case {
    const char* type;
    bool drawn;
  };
  const Case cases[] = {{"local", false}, {"Remote", false}, {"", false}, {"CONTENT ", false},
                        {"VIDEO", false}, {"REMOTE", true}};
  unsigned long window = 600;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.type + "\"");
    mSim.clearCallLog();
    auto element = makeElement(streamParams("9", c.type));
    attach(*element, ++window);
    element->onPluginReady();
    VideoPlugin::retryPendingRenders();
    element->init();
    element->renderStream(true);  // the page's "renderStream"
    const std::string attached = "attach 2:9 " + std::to_string(window);
    EXPECT_EQ(windowCalls(), c.drawn ? Calls({attached, "detach 2:9", attached}) : Calls());
    element->shutdown();
  }
}

// Fails if the element keeps its rendering mark when the SDK refused the window, so that a later
// init cannot ask again.
TEST_F(VideoElementRender, RefusedRequestIsAskedAgainByInit) {
  startClient();
  auto element = makeElement(streamParams("6", "LOCAL"));
  element->onPluginReady();
  mSim.setResult("SetStreamWnd", 5);
  attach(*element, 300);
  mSim.clearResult("SetStreamWnd");
  element->init();
  element->init();
  EXPECT_EQ(windowCalls(), Calls({"attach 1:6 300", "attach 1:6 300"}));
}

// Fails if a window that the element lets go of (replaced by a second attach, detached, or left
// at shutdown) stays bound at the call client, which would keep drawing into a window the
// browser destroys.
TEST_F(VideoElementRender, WindowLetGoIsStoppedFirst) {
  startClient();
  auto element = makeElement(streamParams("7", "LOCAL"));
  element->onPluginReady();
  attach(*element, 401);
  attach(*element, 402);
  FB::PluginEvent detached{FB::PluginEvent::Type::WindowDetached};
  element->handleEvent(detached);
  attach(*element, 403);
  element->shutdown();
  EXPECT_EQ(windowCalls(), Calls({"attach 1:7 401", "detach 1:7", "attach 1:7 402", "detach 1:7",
                                  "attach 1:7 403", "detach 1:7"}));
}

}  // namespace
