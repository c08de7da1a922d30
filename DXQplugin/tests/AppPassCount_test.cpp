#include "CaptureWindowsManager.h"
#include "FakeScreenSource.h"
#include "FakeWindowSource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace DXQ {
namespace {

class ClosedCounter : public IListener {
 public:
  void AppShareAllWindowClosed() override {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mClosed;
  }
  void AppShareWindowOverlaidStatusChanged(bool) override {}
  void AppShareWindowDesktopSharingBarMoved(const std::string&) override {}
  int closed() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mClosed;
  }

 private:
  mutable std::mutex mMutex;
  int mClosed = 0;  // guarded by mMutex
};

// Keeps the engine's borders and watch off any X server the environment names: the passes under
// test read the fake desktop only.
class NoDisplay {
 public:
  NoDisplay() {
    if (const char* display = std::getenv("DISPLAY")) mSaved = display;
    ::unsetenv("DISPLAY");
  }
  ~NoDisplay() {
    if (mSaved) ::setenv("DISPLAY", mSaved->c_str(), 1);
  }
  NoDisplay(const NoDisplay&) = delete;
  NoDisplay& operator=(const NoDisplay&) = delete;

 private:
  std::optional<std::string> mSaved;
};

constexpr WindowId kShared = 0x10;

WindowSnapshot sharedWindow() {
  WindowSnapshot w;
  w.handle = kShared;
  w.className = "App";
  w.title = "Shared";
  w.pid = 100;
  w.executable = "app";
  w.rect = RECT{.left = 100, .top = 100, .right = 500, .bottom = 400};
  return w;
}

// Fails if the application counts as closed before its fourth empty pass in a row, more than
// once, or after fewer empty passes when a pass that found a window came between: a window
// that is briefly gone must start the count again.
TEST(AppPassCount, AllClosedAfterFourEmptyPassesInARow) {
  NoDisplay noDisplay;
  struct Case {
    const char* name;
    std::string passes;  // 'W': the shared window is there; '.': no window
    int closedAtPass;    // the pass (from 0) after which "all closed" has been heard; -1 never
  };
  const Case cases[] = {
      {"fourth empty pass", "W......", 4},
      {"empty from the start", "....", 3},
      {"a window between starts again", "W...W...", -1},
      {"then the fourth empty pass", "W...W.....", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto desktop = std::make_shared<DesktopSnapshot>();
    CaptureWindowsManager engine({kShared}, std::make_unique<FakeScreenSource>(std::make_shared<FakeScreenState>()),
                                 std::make_unique<FakeWindowSource>(desktop));
    ClosedCounter listener;
    engine.AddListener(&listener);
    for (std::size_t pass = 0; pass < c.passes.size(); ++pass) {
      SCOPED_TRACE(pass);
      const bool window = c.passes[pass] == 'W';
      desktop->windows.clear();
      if (window) desktop->windows.push_back(sharedWindow());
      std::unique_ptr<CaptureFrame> frame;
      EXPECT_EQ(engine.Capture(frame), window ? 0 : kCaptureFailed);
      const bool heard = c.closedAtPass >= 0 && static_cast<int>(pass) >= c.closedAtPass;
      EXPECT_EQ(listener.closed(), heard ? 1 : 0);
    }
    engine.Reset({});
    engine.RemoveListener(&listener);
  }
}

}  // namespace
}  // namespace DXQ
