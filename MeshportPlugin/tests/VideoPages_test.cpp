// The video element in a page under Xvfb: the page runs a call through the call object, embeds a
// LOCAL and a REMOTE video element when the call announces their streams, and the stand-in SDK
// paints each stream into its element's window. The test looks at the windows' pixels and paces
// the page through the SDK's own events (an injected active-speaker change per step).
#include "CallObjectPages.h"
#include "QENSimHarness.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"
#include "XvfbServer.h"

// Before Xlib, whose None and Bool macros break GoogleTest's declarations.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using calltest::eventLines;

// The stand-in's colours for the local camera (stream 1) and the first far-end stream (2), and
// its moving bar.
constexpr uint32_t kLocalColour = 0x30A040;
constexpr uint32_t kRemoteColour = 0x3050D0;
constexpr uint32_t kBar = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;
constexpr int kWidth = 160;
constexpr int kHeight = 90;
// The page's title window, whose children are the windowed elements in the order made.
const char* const kBrowserTitle = "tl_plugin_browser";

const char* const kPage = R"JS(
var call = embed("application/x-tellurion", {room: "video"}, {});
var ids = {}, local = null, remote = null;
listen(call, ["onPluginFail"]);
call.addEventListener("onPluginReady", function () { call.onCallbacksRegistered(); });
call.addEventListener("ControlPluginInited", function () { call.startCall("sip:alice@example.com"); });
function element(type) {
  var el = embed("application/x-tellurion-video", {streamID: ids[type], streamType: type},
                 {width: 160, height: 90, windowed: true});
  listen(el, ["videoup", "videodoubleclick"]);
  return el;
}
call.addEventListener("addVideo", function (id, type) {
  log("addVideo " + id + " " + type);
  if (!(type in ids)) ids[type] = id;
  // Both elements at once, local first, so their windows come in a known order.
  if (!local && ids.LOCAL && ids.REMOTE) { local = element("LOCAL"); remote = element("REMOTE"); }
});
call.addEventListener("activeSpeakerChange", function (id) {
  if (id === "901") local.renderStream(false);
  if (id === "902") reattach(remote);
  if (id === "903") {
    mouse(local, "dblclick", 5, 5);
    mouse(remote, "up", 5, 5);
    setTimeout(function () { exit(0); }, 300);
  }
});
)JS";

// A LOCAL element embedded before the call object exists, so its first request finds no call
// client; the call object's set-up must bring its picture.
const char* const kEarlyElementPage = R"JS(
var early = embed("application/x-tellurion-video", {streamID: "1", streamType: "LOCAL"},
                  {width: 160, height: 90, windowed: true});
var call = embed("application/x-tellurion", {room: "video"}, {});
listen(call, ["onPluginFail"]);
call.addEventListener("onPluginReady", function () { call.onCallbacksRegistered(); });
call.addEventListener("activeSpeakerChange", function (id) { if (id === "909") exit(0); });
)JS";

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct ImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

class VideoPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mServer.running());
    tltest::dataHome();
    mSim.reset();
    mSim.loadScenario(R"({"stepDelayMs": 20, "media": {"packetsPerSecond": 30}})");
    mDisplay.reset(XOpenDisplay(nullptr));
    ASSERT_NE(mDisplay, nullptr);
  }

  // The element windows of the page, in the order the browser made them (none before the page
  // window exists).
  std::vector<Window> elementWindows() {
    std::vector<Window> result;
    Window page = findPage();
    if (page == 0) return result;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(mDisplay.get(), page, &root, &parent, &children, &count) == 0) return result;
    result.assign(children, children + count);
    if (children != nullptr) XFree(children);
    return result;
  }
  Window findPage() {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window page = 0;
    if (XQueryTree(mDisplay.get(), DefaultRootWindow(mDisplay.get()), &root, &parent, &children, &count) == 0) {
      return 0;
    }
    for (unsigned i = 0; i < count && page == 0; ++i) {
      char* name = nullptr;
      if (XFetchName(mDisplay.get(), children[i], &name) != 0 && name != nullptr) {
        if (std::string(name) == kBrowserTitle) page = children[i];
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return page;
  }
  // The window shows the stream: its colour fills most of it, the bar shows, nothing is black.
  // A window that is gone shows nothing.
  bool shows(Window window, uint32_t colour) {
    int matching = 0, bar = 0, other = 0;
    if (!sample(window, colour, &matching, &bar, &other)) return false;
    return other == 0 && bar > 0 && matching > kWidth * kHeight * 3 / 4;
  }
  bool showsBlack(Window window) {
    int matching = 0, bar = 0, other = 0;
    return sample(window, kBlack, &matching, &bar, &other) && matching == kWidth * kHeight;
  }
  bool sample(Window window, uint32_t colour, int* matching, int* bar, int* other) {
    // The window may go away between the query and the read: that is an answer, not a crash.
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::unique_ptr<XImage, ImageDeleter> image(
        XGetImage(mDisplay.get(), window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap));
    XSync(mDisplay.get(), False);
    XSetErrorHandler(previous);
    if (!image) return false;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t pixel = static_cast<uint32_t>(XGetPixel(image.get(), x, y)) & 0xFFFFFFu;
        ++*(pixel == colour ? matching : pixel == kBar ? bar : other);
      }
    }
    return true;
  }

  XvfbServer mServer{800, 300, {}};
  qentest::QENSim mSim;
  std::unique_ptr<Display, DisplayCloser> mDisplay;
};

// Fails if an element's window does not show its own stream (nothing drawn, the wrong stream,
// an element attached before its parameters never drawn), if the page's renderStream(false)
// leaves the window painted, if a window given anew to the element stays dark (or the old one
// stays bound), or if a double click or a mouse release does not reach the page with the
// element's id and type name.
TEST_F(VideoPagesTest, EachElementShowsItsStreamAndReportsClicks) {
  auto plugin = calltest::install("4.2.1", qentest::sdkFolder());
  std::future<calltest::PageRun> page = std::async(std::launch::async, [&] {
    return calltest::runInProcess(plugin, kPage, "http://conference.example/room?room=7", {},
                                  std::getenv("DISPLAY"));
  });
  std::vector<Window> windows;
  ASSERT_TRUE(tltest::waitUntil([&] {
    windows = elementWindows();
    return windows.size() == 2 && shows(windows[0], kLocalColour) && shows(windows[1], kRemoteColour);
  })) << "windows: " << windows.size();
  const Window local = windows[0];
  const Window firstRemote = windows[1];

  mSim.inject(R"({"type": 28, "streamId": 901})");
  EXPECT_TRUE(tltest::waitUntil([&] { return showsBlack(local); }));
  // One read may fall between a frame's colour and its bar, hence the retries.
  EXPECT_TRUE(tltest::waitUntil([&] { return shows(firstRemote, kRemoteColour); }));

  mSim.inject(R"({"type": 28, "streamId": 902})");
  EXPECT_TRUE(tltest::waitUntil([&] {
    windows = elementWindows();
    return windows.size() == 2 && windows[1] != firstRemote && shows(windows[1], kRemoteColour);
  }));
  EXPECT_TRUE(showsBlack(local));

  mSim.inject(R"({"type": 28, "streamId": 903})");
  const calltest::PageRun run = page.get();
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  const std::vector<std::string> expected = {
      "event videoup [\"1\",\"LOCAL\"]", "event videodoubleclick [\"1\",\"LOCAL\"]",
      "event videoup [\"1\",\"LOCAL\"]", "event videoup [\"2\",\"REMOTE\"]"};
  EXPECT_EQ(eventLines(run.out), expected) << run.out;
}

// Fails if an element whose window came before the call client keeps waiting after the call
// object has set the client up: the call object's init must retry its request.
TEST_F(VideoPagesTest, ElementBeforeTheCallObjectShowsItsStreamOnceTheClientIsUp) {
  auto plugin = calltest::install("4.2.1", qentest::sdkFolder());
  std::future<calltest::PageRun> page = std::async(std::launch::async, [&] {
    return calltest::runInProcess(plugin, kEarlyElementPage, "http://conference.example/room?room=7",
                                  {}, std::getenv("DISPLAY"));
  });
  std::vector<Window> windows;
  EXPECT_TRUE(tltest::waitUntil([&] {
    windows = elementWindows();
    return windows.size() == 1 && shows(windows[0], kLocalColour);
  })) << "windows: " << windows.size();
  // The page ends on this event; it may take a few tries until the SDK core exists, and the page
  // may be ending (its core gone) when one more is sent.
  ASSERT_TRUE(tltest::waitUntil([&] {
    mSim.injectIfCore(R"({"type": 28, "streamId": 909})");
    return page.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
  }));
  const calltest::PageRun run = page.get();
  ASSERT_EQ(run.status, 0) << run.err << run.out;
}

}  // namespace
