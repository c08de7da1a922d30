#include "DSControl.h"
#include "DSImage.h"
#include "TLLogger.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// When the X server goes away inside XPending, Xlib's recovery path releases the display lock
// twice (libX11 1.8); that is Xlib's own doing, on a connection that is dead from then on.
extern "C" const char* __tsan_default_suppressions() { return "mutex:libX11.so\n"; }

namespace {
using namespace std::chrono_literals;

constexpr int kButton = 40;  // the generated button images are 40 by 40
const std::string kRes = TL_RES_DIR;

using tltest::waitUntil;

// The process's threads now, by their ids.
std::set<pid_t> threadIds() {
  std::set<pid_t> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
  }
  return ids;
}

// The process's threads before a start, by their ids. One thread is started and joined first:
// a runtime may start a thread of its own, for good, with the process's first thread
// (ThreadSanitizer does), and that one must count among those before.
std::set<pid_t> threadsBeforeAStart() {
  std::thread([] {}).join();
  return threadIds();
}

// Whether every thread of the process that is not in `before` has ended.
bool threadsSinceEnded(const std::set<pid_t>& before) {
  const std::set<pid_t> now = threadIds();
  return std::includes(before.begin(), before.end(), now.begin(), now.end());
}

// What the buttons reported, in order, as (button index, value), and on which thread: the bar's,
// whose end is its last step, so a start made after it makes a new bar.
class ButtonLog {
 public:
  DSControl::ButtonCallback callback(int index, std::function<void(bool)> also = {}) {
    return [this, index, also](bool value) {
      if (also) also(value);
      std::lock_guard<std::mutex> lock(mMutex);
      mCalls.emplace_back(index, value);
      mLastThread = ::gettid();
      return 0;
    };
  }
  std::vector<std::pair<int, bool>> calls() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls;
  }
  size_t count() const { return calls().size(); }
  // Whether a callback came and the thread of the last one (the bar thread) has ended.
  bool lastCallerEnded() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLastThread != 0 && threadIds().count(mLastThread) == 0;
  }

 private:
  mutable std::mutex mMutex;
  std::vector<std::pair<int, bool>> mCalls;
  pid_t mLastThread = 0;  // guarded by mMutex
};

DSImage loadPremultiplied(const std::string& file) {
  DSImage image = DSImage::load(kRes + file);
  image.premultiply();
  return image;
}

// True when every pixel that the image covers (alpha above 0) shows the image's colour at (x, y)
// of the screen.
bool screenShows(XvfbServer& server, const std::string& file, int x, int y) {
  const DSImage expected = loadPremultiplied(file);
  if (expected.empty()) return false;
  const std::vector<uint32_t> shot =
      server.screenshot(DSRect{x, y, x + expected.width(), y + expected.height()});
  if (shot.size() != expected.pixels().size()) return false;
  for (size_t i = 0; i < shot.size(); ++i) {
    const uint32_t pixel = expected.pixels()[i];
    if ((pixel >> 24) != 0 && (pixel & 0xFFFFFFu) != shot[i]) return false;
  }
  return true;
}

bool barShows(XvfbServer& server, const DSRect& bar, const char* mic, const char* video, const char* stop) {
  return screenShows(server, mic, bar.left, bar.top) && screenShows(server, video, bar.left + kButton, bar.top) &&
         screenShows(server, stop, bar.left + 2 * kButton, bar.top);
}

std::string logText() { return tltest::readLog(tltest::openLogPath()); }

const DSRect kLeft{0, 0, 800, 600};
const DSRect kRight{800, 0, 1600, 600};

// Two monitors side by side; the primary one is the second in name order.
class ControlBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mServer = std::make_unique<XvfbServer>(
        1600, 600, std::vector<XvfbServer::Monitor>{{"A-left", kLeft, false}, {"B-right", kRight, true}});
    ASSERT_TRUE(mServer->running()) << "Xvfb did not start";
  }

  std::unique_ptr<DSControl> makeBar(const std::string& folder = kRes) {
    return std::make_unique<DSControl>(mButtons.callback(0), mButtons.callback(1), mButtons.callback(2), folder);
  }

  std::optional<DSRect> bar() {
    auto windows = mServer->findWindows("DSControlID");
    if (windows.size() != 1) return std::nullopt;
    return windows.front();
  }

  std::unique_ptr<XvfbServer> mServer;
  ButtonLog mButtons;
};

// Fails if the monitors are not the server's, the primary one is taken to be the first listed
// (an unknown name's bar on the left), the bar is not at the top centre of the shared monitor,
// shows the wrong pictures, misses the number overlay, or does not go on stop.
TEST_F(ControlBarTest, BarAndNumberShowOnTheSharedMonitorAndGoOnStop) {
  struct Case {
    const char* name;
    std::string monitor;
    DSRect rect;
    const char* number;
  };
  const Case cases[] = {{"left monitor", "A-left", kLeft, "1.png"},
                        {"right monitor", "B-right", kRight, "2.png"},
                        {"unknown name uses the primary", "C-nowhere", kRight, "2.png"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ButtonLog buttons;
    DSControl control(buttons.callback(0), buttons.callback(1), buttons.callback(2), kRes);
    control.startDesktopSharingControl(c.monitor);

    const DSRect expectedBar{c.rect.left + (c.rect.width() - 3 * kButton) / 2, c.rect.top,
                             c.rect.left + (c.rect.width() - 3 * kButton) / 2 + 3 * kButton, c.rect.top + kButton};
    ASSERT_TRUE(waitUntil([&] { return bar() == expectedBar; }));
    EXPECT_TRUE(waitUntil(
        [&] { return barShows(*mServer, expectedBar, "mic_mute.png", "video_mute.png", "stop_click.png"); }));

    // The overlay covers the whole monitor and shows the number in its centre.
    ASSERT_TRUE(waitUntil([&] { return mServer->findWindows("Window Text") == std::vector<DSRect>{c.rect}; }));
    const DSImage number = loadPremultiplied(c.number);
    EXPECT_TRUE(waitUntil([&] {
      return screenShows(*mServer, c.number, c.rect.left + c.rect.width() / 2 - number.width() / 2,
                         c.rect.top + c.rect.height() / 2 - number.height() / 2);
    }));

    control.stopDesktopSharingControl();
    ASSERT_TRUE(waitUntil([&] { return !bar() && buttons.lastCallerEnded(); }));
    // Closing calls the stop callback once with true.
    EXPECT_EQ(buttons.calls(), (std::vector<std::pair<int, bool>>{{2, true}}));
  }
  // The number goes by itself after its three seconds.
  EXPECT_TRUE(waitUntil([&] { return mServer->findWindows("Window Text").empty(); }));
}

// Fails if a click does not reach its callback with the new state, the bar does not show it, the
// stop button does not close the bar, or the mute states are lost between bars.
TEST_F(ControlBarTest, ClicksReachTheCallbacksAndTheBarFollows) {
  DSControl* control = nullptr;
  // Like the call client: a mute click mutes, then tells the bar the state, on the bar's thread.
  auto owned = std::make_unique<DSControl>(
      mButtons.callback(0, [&](bool v) { control->toggleMicrophoneState(v); }),
      mButtons.callback(1, [&](bool v) { control->toggleSelfVideoState(v); }),
      mButtons.callback(2, [&](bool) { control->stopDesktopSharingControl(); }), kRes);
  control = owned.get();
  control->startDesktopSharingControl("A-left");
  const DSRect at{kLeft.left + 340, 0, kLeft.left + 460, kButton};
  ASSERT_TRUE(waitUntil([&] { return bar() == at; }));

  struct Step {
    const char* name;
    int button;
    std::pair<int, bool> call;
    const char* mic;
    const char* video;
  };
  const Step steps[] = {{"mute microphone", 0, {0, true}, "mic_mute_clicked.png", "video_mute.png"},
                        {"mute video", 1, {1, true}, "mic_mute_clicked.png", "video_mute_clicked.png"},
                        {"unmute microphone", 0, {0, false}, "mic_mute.png", "video_mute_clicked.png"}};
  size_t calls = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    mServer->click(at.left + step.button * kButton + kButton / 2, at.top + kButton / 2);
    ASSERT_TRUE(waitUntil([&] { return mButtons.count() == calls + 1; }));
    EXPECT_EQ(mButtons.calls().back(), step.call);
    ++calls;
    EXPECT_TRUE(waitUntil([&] { return barShows(*mServer, at, step.mic, step.video, "stop_click.png"); }));
  }

  // Stop: the click and the closing each call the stop callback with true.
  mServer->click(at.left + 2 * kButton + kButton / 2, at.top + kButton / 2);
  ASSERT_TRUE(waitUntil([&] { return !bar() && mButtons.lastCallerEnded(); }));
  const auto all = mButtons.calls();
  ASSERT_EQ(all.size(), calls + 2);
  EXPECT_EQ(all[calls], (std::pair<int, bool>{2, true}));
  EXPECT_EQ(all[calls + 1], (std::pair<int, bool>{2, true}));

  // A new bar: stop cleared, video still muted.
  control->startDesktopSharingControl("A-left");
  ASSERT_TRUE(waitUntil([&] { return bar() == at; }));
  EXPECT_TRUE(waitUntil([&] { return barShows(*mServer, at, "mic_mute.png", "video_mute_clicked.png", "stop_click.png"); }));
}

// True once a number overlay covers `monitor`.
bool overlayOn(XvfbServer& server, const DSRect& monitor) {
  const std::vector<DSRect> overlays = server.findWindows("Window Text");
  return std::find(overlays.begin(), overlays.end(), monitor) != overlays.end();
}

// Fails if a start from the stop callback, made on the bar's own thread as the bar closes, shows
// a bar again (or starts a thread over the running one: std::terminate), or calls the stop
// callback a second time. The start only shows its number overlay; the bar thread ends.
TEST_F(ControlBarTest, StartFromTheClosingBarsStopCallbackShowsNoBar) {
  DSControl* control = nullptr;
  const auto shareAgain = [&](bool) { control->startDesktopSharingControl("B-right"); };
  auto owned = std::make_unique<DSControl>(mButtons.callback(0), mButtons.callback(1),
                                           mButtons.callback(2, shareAgain), kRes);
  control = owned.get();
  control->startDesktopSharingControl("A-left");
  ASSERT_TRUE(waitUntil([&] { return bar() == DSRect{kLeft.left + 340, 0, kLeft.left + 460, kButton}; }));
  control->stopDesktopSharingControl();
  ASSERT_TRUE(waitUntil([&] { return overlayOn(*mServer, kRight); }));
  ASSERT_TRUE(waitUntil([&] { return mButtons.lastCallerEnded(); }));
  EXPECT_FALSE(bar().has_value());
  EXPECT_EQ(mButtons.calls(), (std::vector<std::pair<int, bool>>{{2, true}}));
}

// Fails if a start from a click callback while the bar is up (a mute that shares again) moves
// the bar, makes a second one (after the stop, a second bar opens and closes, calling the stop
// callback again), or joins the bar thread from itself (std::terminate): it only shows the
// number overlay and clears the stop bit; the one bar stays and goes with the stop.
TEST_F(ControlBarTest, StartFromAClickCallbackLeavesTheOneBarAsItIs) {
  DSControl* control = nullptr;
  const auto shareAgain = [&](bool) { control->startDesktopSharingControl("B-right"); };
  auto owned = std::make_unique<DSControl>(mButtons.callback(0, shareAgain), mButtons.callback(1),
                                           mButtons.callback(2), kRes);
  control = owned.get();
  control->startDesktopSharingControl("A-left");
  const DSRect at{kLeft.left + 340, 0, kLeft.left + 460, kButton};
  ASSERT_TRUE(waitUntil([&] { return bar() == at; }));
  mServer->click(at.left + kButton / 2, at.top + kButton / 2);
  ASSERT_TRUE(waitUntil([&] { return overlayOn(*mServer, kRight); }));
  EXPECT_TRUE(waitUntil(
      [&] { return barShows(*mServer, at, "mic_mute_clicked.png", "video_mute.png", "stop_click.png"); }));
  EXPECT_EQ(bar(), at);
  EXPECT_FALSE(mButtons.lastCallerEnded());

  control->stopDesktopSharingControl();
  ASSERT_TRUE(waitUntil([&] { return mButtons.count() == 2 && mButtons.lastCallerEnded(); }));
  EXPECT_FALSE(bar().has_value());
  EXPECT_EQ(mButtons.calls(), (std::vector<std::pair<int, bool>>{{0, true}, {2, true}}));
}

// Fails if a toggle without a bar is lost, or a second start moves the bar or starts another one.
TEST_F(ControlBarTest, StateSetWithoutABarShowsOnTheNextBarWhichStaysPut) {
  auto control = makeBar();
  control->toggleMicrophoneState(true);
  control->startDesktopSharingControl("A-left");
  const DSRect at{340, 0, 460, kButton};
  ASSERT_TRUE(waitUntil([&] { return bar() == at; }));
  EXPECT_TRUE(waitUntil([&] { return barShows(*mServer, at, "mic_mute_clicked.png", "video_mute.png", "stop_click.png"); }));

  control->startDesktopSharingControl("B-right");
  // The second overlay shows on the right monitor; the one bar stays on the left.
  ASSERT_TRUE(waitUntil([&] {
    auto overlays = mServer->findWindows("Window Text");
    return std::find(overlays.begin(), overlays.end(), kRight) != overlays.end();
  }));
  control->toggleSelfVideoState(true);
  EXPECT_TRUE(waitUntil(
      [&] { return barShows(*mServer, at, "mic_mute_clicked.png", "video_mute_clicked.png", "stop_click.png"); }));
  EXPECT_EQ(bar(), at);
  EXPECT_TRUE(mButtons.calls().empty());
}

// Fails if destruction waits for the overlay's three seconds' worth of threads forever, leaves
// windows behind, or calls the stop callback into a client that is being torn down.
TEST_F(ControlBarTest, DestructionClosesEverythingWithoutCallbacks) {
  auto control = makeBar();
  control->startDesktopSharingControl("B-right");
  ASSERT_TRUE(waitUntil([&] { return bar().has_value() && !mServer->findWindows("Window Text").empty(); }));
  control.reset();
  EXPECT_FALSE(bar().has_value());
  EXPECT_TRUE(mServer->findWindows("Window Text").empty());
  EXPECT_TRUE(mButtons.calls().empty());
}

// Fails if missing images crash the bar or keep it from closing.
TEST_F(ControlBarTest, MissingImagesShowNothingButStillClose) {
  const std::string empty = tltest::makeTempDir("nores") + "/";
  auto control = makeBar(empty);
  control->startDesktopSharingControl("A-left");
  control->stopDesktopSharingControl();
  ASSERT_TRUE(waitUntil([&] { return mButtons.count() == 1 && mButtons.lastCallerEnded(); }));
  EXPECT_FALSE(bar().has_value());
}

// Fails if a stop that arrives before the bar's window exists is lost and leaves the bar up.
TEST_F(ControlBarTest, StopRightAfterStartClosesTheBar) {
  auto control = makeBar();
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    control->startDesktopSharingControl("A-left");
    control->stopDesktopSharingControl();
    ASSERT_TRUE(waitUntil(
        [&] { return mButtons.count() == static_cast<size_t>(round) && mButtons.lastCallerEnded(); }));
    EXPECT_FALSE(bar().has_value());
  }
}

// Fails if the X server going away ends the whole process (Xlib's default) or leaves the bar
// thread waiting for ever.
TEST_F(ControlBarTest, LosingTheXServerEndsTheBarButNotTheProcess) {
  auto control = makeBar();
  const std::set<pid_t> before = threadsBeforeAStart();
  control->startDesktopSharingControl("A-left");
  // The overlay too must be up: a server that dies while Xlib is still opening a connection
  // ends the process through Xlib's default exit, before any handler of ours can be set.
  ASSERT_TRUE(waitUntil([&] { return bar().has_value() && !mServer->findWindows("Window Text").empty(); }));
  mServer->stop();
  // The bar thread and the overlay's.
  EXPECT_TRUE(waitUntil([&] { return threadsSinceEnded(before); }));
  control->toggleMicrophoneState(true);
  control.reset();
  EXPECT_TRUE(mButtons.calls().empty());
}

// Six monitors in a grid, named in position order; the primary is the first.
class SixMonitorTest : public ::testing::Test {};

// Fails if the overlay's number is not the monitor's position in name order, or positions past
// five do not share the last picture.
TEST_F(SixMonitorTest, NumberIsThePositionInNameOrder) {
  std::vector<XvfbServer::Monitor> monitors;
  for (int i = 0; i < 6; ++i) {
    // Listed to the server out of order, so the order comes from the names.
    const int slot = (i * 5) % 6;
    monitors.push_back({"m" + std::to_string(slot + 1), DSRect{(slot % 3) * 320, (slot / 3) * 240,
                                                              (slot % 3) * 320 + 320, (slot / 3) * 240 + 240},
                        slot == 0});
  }
  XvfbServer server(960, 480, monitors);
  ASSERT_TRUE(server.running());
  ButtonLog buttons;
  DSControl control(buttons.callback(0), buttons.callback(1), buttons.callback(2), kRes);
  const char* expected[6] = {"1.png", "2.png", "3.png", "4.png", "5.png", "5.png"};
  for (int slot = 0; slot < 6; ++slot) control.startDesktopSharingControl("m" + std::to_string(slot + 1));
  for (int slot = 0; slot < 6; ++slot) {
    SCOPED_TRACE(slot + 1);
    const int x = (slot % 3) * 320 + 160 - 80;
    const int y = (slot / 3) * 240 + 120 - 80;
    EXPECT_TRUE(waitUntil([&] { return screenShows(server, expected[slot], x, y); }));
  }
}

// Fails if a missing display crashes, blocks or makes any callback, instead of logging.
TEST(ControlBarHeadlessTest, WithoutADisplayNothingHappensButLogLines) {
  ::unsetenv("DISPLAY");
  ButtonLog buttons;
  {
    DSControl control(buttons.callback(0), buttons.callback(1), buttons.callback(2), kRes);
    const std::set<pid_t> before = threadsBeforeAStart();
    control.startDesktopSharingControl("anything");
    control.toggleMicrophoneState(true);
    control.toggleSelfVideoState(true);
    control.stopDesktopSharingControl();
    // No bar thread runs on (the overlay's ends at once, finding no monitor).
    EXPECT_TRUE(waitUntil([&] { return threadsSinceEnded(before); }));
  }
  EXPECT_TRUE(buttons.calls().empty());
  const std::string log = logText();
  EXPECT_NE(log.find("Error querying the monitor information"), std::string::npos);
  EXPECT_NE(log.find("We can't find the first monitor itself"), std::string::npos);
  EXPECT_NE(log.find("Couldn't ReigsterClass for Desktop Text Window, error = 1"), std::string::npos);
}
}  // namespace
