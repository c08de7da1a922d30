// Looking one shareable window up, and listing them, on a desktop with many windows (a real Xvfb
// and the test-window program), counted through the WindowSource seam: a look-up reads its own
// window whole and of the windows above it only the process; a listing reads whole only the
// windows that may be listed. A listing also takes each window's program from the source alone.
#include "FakeWindowSource.h"
#include "TempFolder.h"
#include "TestWindowProcess.h"
#include "WinWindowCapturer.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace DXQ {
namespace {

struct Visits {
  int described = 0;  // windows read whole
  int processes = 0;  // windows read for their process only
  int icons = 0;
};

// The X11 source, counting what the capturer asks of it.
class CountingSource : public WindowSource {
 public:
  explicit CountingSource(Visits& visits) : mInner(makeX11WindowSource()), mVisits(visits) {}
  std::vector<WindowId> windowsTopFirst() override { return mInner->windowsTopFirst(); }
  std::optional<WindowFacts> describe(WindowId window) override {
    ++mVisits.described;
    return mInner->describe(window);
  }
  uint64_t processOf(WindowId window) override {
    ++mVisits.processes;
    return mInner->processOf(window);
  }
  std::optional<IconImage> icon(WindowId window, int32_t size) override {
    ++mVisits.icons;
    return mInner->icon(window, size);
  }
  bool windowPixels(WindowId window, CaptureFrame& frame) override { return mInner->windowPixels(window, frame); }
  std::optional<CursorImage> cursor() override { return mInner->cursor(); }
  void bringToFront(WindowId window) override { mInner->bringToFront(window); }
  DesktopSnapshot snapshot() override { return mInner->snapshot(); }

 private:
  std::unique_ptr<WindowSource> mInner;
  Visits& mVisits;
};

std::string handleOf(uint64_t window) { return std::to_string(static_cast<int32_t>(window)); }

// Many windows, from bottom to top: kShared windows of the test-window program's own process
// (only the top one is listed), kOthers windows each of a process of its own (all listed), a
// few that are not listed (a tool window, an unmapped window, a window without a title), and
// two windows of a browser, a program whose every window is listed.
class WindowLookup : public ::testing::Test {
 protected:
  static constexpr int kShared = 60;
  static constexpr int kOthers = 140;

  void SetUp() override {
    ASSERT_TRUE(mServer.running());
    for (int i = 0; i < kShared; ++i) add("shared" + std::to_string(i), "title=Shared " + std::to_string(i));
    for (int i = 0; i < kOthers; ++i) {
      add("other" + std::to_string(i), "pid=" + std::to_string(3800000 + i) + " title=Other " + std::to_string(i));
    }
    add("tool", "pid=3700001 type=utility title=Tool");
    add("untitled", "pid=3700002 title=");
    const uint64_t hidden = mWindows.create("hidden", "pid=3700003 w=20 h=20 title=Hidden");
    ASSERT_NE(hidden, 0u);
    mHandles["hidden"] = handleOf(hidden);
    add("page0", "title=Page 0", mBrowser);
    add("page1", "title=Page 1", mBrowser);
  }
  void add(const std::string& name, const std::string& options) { add(name, options, mWindows); }
  void add(const std::string& name, const std::string& options, TestWindowProcess& process) {
    const uint64_t id = process.show(name, "w=20 h=20 " + options);
    ASSERT_NE(id, 0u) << name;
    mHandles[name] = handleOf(id);
  }
  WinWindowCapturer capturer() {
    return WinWindowCapturer([this] { return std::make_unique<CountingSource>(mVisits); });
  }

  XvfbServer mServer{1024, 768, {}};
  TestWindowProcess mWindows;
  const tltest::TempFolder mFolder{"dxq-lookup"};
  TestWindowProcess mBrowser{TestWindowProcess::copyAs(mFolder.path(), "chrome.exe")};
  std::map<std::string, std::string> mHandles;
  Visits mVisits;
};

// Fails if listing the windows reads whole (or fetches the icon of) the windows of a process that
// is already listed: the cost of a listing must follow what it lists, not the desktop's size.
TEST_F(WindowLookup, ListingReadsWholeOnlyWhatMayBeListed) {
  WinWindowCapturer windows = capturer();
  const std::vector<AppWindowInfo> apps = windows.getTopApps();
  ASSERT_EQ(apps.size(), static_cast<size_t>(kOthers + 1 + 2));
  std::set<std::string> listed;
  for (const AppWindowInfo& app : apps) listed.insert(app.handle);
  EXPECT_EQ(listed.count(mHandles["shared" + std::to_string(kShared - 1)]), 1u);
  EXPECT_EQ(listed.count(mHandles["page0"]), 1u);
  // Read whole: the listed windows and the three that are not listed for their own reasons.
  EXPECT_EQ(mVisits.described, kOthers + 1 + 2 + 3);
  EXPECT_EQ(mVisits.icons, kOthers + 1 + 2);
}

// Fails if a look-up answers other than the listing would (a browser's lower window refused as if
// its program offered only its upper one), or reads whole any window but its own and the upper
// window of its own process, or fetches an icon.
TEST_F(WindowLookup, LookUpReadsOneWindowAndAgreesWithTheListing) {
  struct Case {
    std::string name;
    bool found;
    int described;
  };
  const std::vector<Case> cases = {
      {"shared" + std::to_string(kShared - 1), true, 1},  // its process's upper window
      {"shared0", false, 2},                               // below it: read with the upper one
      {"other0", true, 1},
      {"other" + std::to_string(kOthers - 1), true, 1},
      {"tool", false, 1},
      {"untitled", false, 1},
      {"hidden", false, 1},
      {"page1", true, 1},
      {"page0", true, 1},  // below its browser's other window, and listed as well
  };
  WinWindowCapturer windows = capturer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mVisits = {};
    EXPECT_EQ(windows.findWindow(mHandles[c.name]), c.found);
    EXPECT_EQ(mVisits.described, c.described);
    EXPECT_EQ(mVisits.icons, 0);
  }
  mVisits = {};
  EXPECT_FALSE(windows.findWindow("0" + mHandles["other0"]));
  EXPECT_FALSE(windows.findWindow("12345"));
  EXPECT_EQ(mVisits.described, 0);
}

// A shown window of a scripted desktop.
WindowSnapshot window(WindowId handle, uint64_t pid, const std::string& executable, const std::string& title) {
  WindowSnapshot w;
  w.handle = handle;
  w.pid = pid;
  w.executable = executable;
  w.title = title;
  w.rect = RECT{.left = 0, .top = 0, .right = 100, .bottom = 100};
  return w;
}

// Fails if the listing takes a window's program from anywhere but the window source: the fake
// browser's windows carry the process number of a real process (our parent) that runs another
// program, so a listing that reads that process's executable itself drops the browser's second
// window as if it were a one-window program.
TEST(WindowListing, TakesEachProgramFromTheWindowSource) {
  const uint64_t browser = static_cast<uint64_t>(::getppid());
  auto desktop = std::make_shared<DesktopSnapshot>();
  desktop->windows = {window(1, browser, "chrome.exe", "Page one"), window(2, 3900002, "notes", "Notes upper"),
                      window(3, browser, "chrome.exe", "Page two"), window(4, 3900002, "notes", "Notes lower")};
  WinWindowCapturer windows([desktop] { return std::make_unique<FakeWindowSource>(desktop); });
  std::set<std::string> titles;
  for (const AppWindowInfo& app : windows.getTopApps()) titles.insert(app.title);
  EXPECT_EQ(titles, (std::set<std::string>{"Page one", "Page two", "Notes upper"}));
}

// Fails if a title at or over the limit is cut anywhere but at the limit, counted in characters,
// not bytes, or cut inside a character: titles one under, at and one over the limit, of
// characters of two, three, four bytes and one.
TEST(WindowListing, ATitleIsCutAtTheLimitInCharacters) {
  const char* const characters[] = {"é", "€", "😀", "a"};
  const auto title = [&](size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += characters[i % 4];
    return text;
  };
  const size_t limit = WinWindowCapturer::kMaxTitleCharacters;
  for (const size_t count : {limit - 1, limit, limit + 1}) {
    SCOPED_TRACE(count);
    auto desktop = std::make_shared<DesktopSnapshot>();
    desktop->windows = {window(1, 3900001, "notes", title(count))};
    WinWindowCapturer windows([desktop] { return std::make_unique<FakeWindowSource>(desktop); });
    const std::vector<AppWindowInfo> apps = windows.getTopApps();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].title, title(std::min(count, limit)));
  }
}

}  // namespace
}  // namespace DXQ
