// The stand-in SDK's painting of streams into X11 windows, on a private Xvfb, with the library
// loaded with dlopen exactly as the engine loads it.

#include "SdkLibrary.h"
#include "WaitUntil.h"
#include "XvfbServer.h"

// Before Xlib, whose None and Bool macros break GoogleTest's declarations.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kBar = 0xFFFFFF;
// The colours the stand-in promises for the local camera (1) and the first far-end stream (2).
constexpr uint32_t kLocalColour = 0x30A040;
constexpr uint32_t kRemoteColour = 0x3050D0;
constexpr int kWidth = 160;
constexpr int kHeight = 90;

// Keeps every event until the end of the test, then gives each back once.
class EventKeeper : public VNTR_QEN_EventQ {
 public:
  void AppendEvent(VNTR_QEN_Event* event) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.push_back(event);
  }
  void Reserved() override {}
  bool seen(int32_t type) {
    std::lock_guard<std::mutex> lock(mMutex);
    for (VNTR_QEN_Event* event : mEvents) {
      if (event->GetType() == type) return true;
    }
    return false;
  }
  void freeAll(SdkLibrary& sdk, int32_t core) {
    std::lock_guard<std::mutex> lock(mMutex);
    for (VNTR_QEN_Event* event : mEvents) sdk.FreeEvent(core, event);
    mEvents.clear();
  }

 private:
  std::mutex mMutex;
  std::vector<VNTR_QEN_Event*> mEvents;  // guarded by mMutex
};

// What a window shows, summed up: how many pixels have the stream colour, the bar's, black, other.
struct Picture {
  int colour = 0;
  int bar = 0;
  int black = 0;
  int other = 0;
};

class QENSdkPaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.running());
    ASSERT_TRUE(sdk.loaded()) << sdk.error();
    sdk.Reset();
    ASSERT_EQ(VNTR_QEN_SUCCESS, sdk.LoadScenario(R"({"stepDelayMs": 1, "media": {"packetsPerSecond": 30}})"));
    display.reset(XOpenDisplay(nullptr));
    ASSERT_NE(nullptr, display);
    list = sdk.CreateKVList();
    int32_t error = -5;
    core = sdk.Initialize(&events, nullptr, list, &error);
    ASSERT_EQ(VNTR_QEN_SUCCESS, error);
  }
  void TearDown() override {
    if (core != VNTR_QEN_INVALID_HANDLE) sdk.Destroy(core);
    events.freeAll(sdk, core);
    if (list != nullptr) sdk.DestroyKVList(list);
  }

  // A mapped top-level window with a black background, as the video element's window is.
  Window blackWindow(int x) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display.get(), DefaultScreen(display.get()));
    attributes.override_redirect = True;
    const Window window = XCreateWindow(display.get(), DefaultRootWindow(display.get()), x, 0, kWidth, kHeight, 0,
                                        CopyFromParent, InputOutput, CopyFromParent,
                                        CWBackPixel | CWOverrideRedirect, &attributes);
    XMapWindow(display.get(), window);
    XSync(display.get(), False);
    return window;
  }
  Picture picture(Window window, uint32_t colour) {
    XSync(display.get(), False);
    Picture result;
    struct ImageDeleter {
      void operator()(XImage* image) const { XDestroyImage(image); }
    };
    std::unique_ptr<XImage, ImageDeleter> image(
        XGetImage(display.get(), window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap));
    if (!image) return result;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t pixel = static_cast<uint32_t>(XGetPixel(image.get(), x, y)) & 0xFFFFFFu;
        ++(pixel == colour ? result.colour : pixel == kBar ? result.bar : pixel == kBlack ? result.black : result.other);
      }
    }
    return result;
  }
  // The window shows the stream: its colour fills it but for the moving bar.
  bool showsStream(Window window, uint32_t colour) {
    const Picture p = picture(window, colour);
    return p.other == 0 && p.black == 0 && p.bar > 0 && p.colour > kWidth * kHeight * 3 / 4;
  }
  bool showsBlack(Window window) { return picture(window, kBlack).colour == kWidth * kHeight; }
  int32_t attach(int32_t call, int32_t type, int32_t id, Window window) {
    const VNTR_QEN_StreamKey key{type, id};
    const VNTR_QEN_VideoSize size{320, 180};
    return sdk.SetStreamWnd(core, call, &key, window, &size);
  }
  int32_t detach(int32_t call, int32_t type, int32_t id) {
    const VNTR_QEN_StreamKey key{type, id};
    return sdk.DetachStreamWnd(core, call, &key);
  }
  int32_t placeCall() {
    int32_t error = -5;
    const int32_t call = sdk.PlaceCall(core, "sip:alice@example.com", nullptr, list, &error);
    EXPECT_EQ(VNTR_QEN_SUCCESS, error);
    EXPECT_TRUE(tltest::waitUntil([&] { return events.seen(VNTR_QEN_SIP_CALL_UAC_CONNECTED); }));
    return call;
  }

  XvfbServer server{640, 200, {}};
  struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
  };
  std::unique_ptr<Display, DisplayCloser> display;
  SdkLibrary sdk{QENSDK_LIBRARY};
  EventKeeper events;
  VNTR_QEN_KVList* list = nullptr;
  int32_t core = VNTR_QEN_INVALID_HANDLE;
};

// Fails if the stand-in draws nothing, draws every stream alike, keeps drawing after render off
// (the window must be back to its black background once DetachStreamWnd returns), or keeps
// drawing far-end video after the call has ended.
TEST_F(QENSdkPaintTest, PaintsEachStreamInItsColourUntilRenderOffOrTheCallsEnd) {
  const int32_t call = placeCall();
  const Window local = blackWindow(0);
  const Window remote = blackWindow(200);
  ASSERT_EQ(VNTR_QEN_SUCCESS, attach(call, VNTR_QEN_STREAM_LOCAL, 1, local));
  ASSERT_EQ(VNTR_QEN_SUCCESS, attach(call, VNTR_QEN_STREAM_REMOTE, 2, remote));
  EXPECT_TRUE(tltest::waitUntil([&] { return showsStream(local, kLocalColour); }));
  EXPECT_TRUE(tltest::waitUntil([&] { return showsStream(remote, kRemoteColour); }));

  ASSERT_EQ(VNTR_QEN_SUCCESS, detach(call, VNTR_QEN_STREAM_LOCAL, 1));
  EXPECT_TRUE(showsBlack(local));
  // A sample may fall between a frame's colour and its bar, hence the retries.
  EXPECT_TRUE(tltest::waitUntil([&] { return showsStream(remote, kRemoteColour); }));

  ASSERT_EQ(VNTR_QEN_SUCCESS, sdk.TerminateCall(core, call));
  EXPECT_TRUE(tltest::waitUntil([&] { return showsBlack(remote); }));
}

// Fails if a second window for the same stream leaves the first one painted (two painters for
// one stream), or if the local camera is not drawn outside a call.
TEST_F(QENSdkPaintTest, ASecondWindowForAStreamTakesOverFromTheFirst) {
  const Window first = blackWindow(0);
  const Window second = blackWindow(200);
  ASSERT_EQ(VNTR_QEN_SUCCESS, attach(-1, VNTR_QEN_STREAM_LOCAL, 1, first));
  EXPECT_TRUE(tltest::waitUntil([&] { return showsStream(first, kLocalColour); }));
  ASSERT_EQ(VNTR_QEN_SUCCESS, attach(-1, VNTR_QEN_STREAM_LOCAL, 1, second));
  EXPECT_TRUE(showsBlack(first));
  EXPECT_TRUE(tltest::waitUntil([&] { return showsStream(second, kLocalColour); }));
}

// Fails if a window destroyed while it is being painted crashes the process, leaves the painting
// thread spinning on errors, or makes render off or the core's end hang (ASan/TSan run it too).
TEST_F(QENSdkPaintTest, WindowDestroyedWhilePaintedEndsItsPaintingQuietly) {
  const int32_t call = placeCall();
  const Window doomed = blackWindow(0);
  const Window kept = blackWindow(200);
  ASSERT_EQ(VNTR_QEN_SUCCESS, attach(call, VNTR_QEN_STREAM_REMOTE, 2, doomed));
  ASSERT_EQ(VNTR_QEN_SUCCESS, attach(call, VNTR_QEN_STREAM_LOCAL, 1, kept));
  EXPECT_TRUE(tltest::waitUntil([&] { return showsStream(doomed, kRemoteColour); }));
  XDestroyWindow(display.get(), doomed);
  XSync(display.get(), False);
  // The other stream's painting goes on; then render off of the lost window still succeeds.
  EXPECT_TRUE(tltest::waitUntil([&] { return showsStream(kept, kLocalColour); }));
  EXPECT_EQ(VNTR_QEN_SUCCESS, detach(call, VNTR_QEN_STREAM_REMOTE, 2));
  // The core's end stops the local painting too.
  sdk.Destroy(core);
  events.freeAll(sdk, core);
  core = VNTR_QEN_INVALID_HANDLE;
  EXPECT_TRUE(showsBlack(kept));
}

}  // namespace
