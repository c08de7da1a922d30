// npDXQplugin.so driven by page scripts in the test browser, on a private Xvfb with openbox and
// the test-window program: listing and previews, sharing a monitor and a window, the pacing, the
// sharing bar's stop button, the parameter limits, and quick start/stop sequences.
#include "JpegProbe.h"
#include "OpenboxSession.h"
#include "SharingBarLayout.h"
#include "TestEnvironment.h"
#include "TestWindowProcess.h"
#include "XvfbServer.h"

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using tl::platform::ChildProcess;

// Bounds for things that happen within a second or two when all is well.
constexpr std::chrono::seconds kPatience{30};
constexpr std::chrono::milliseconds kPoll{20};

// What every page starts with: the element, a console helper and a dump of "onupdate".
const char* const kPrelude = R"JS(
var p = embed("application/x-dxqplugin", {}, {});
function log(s) { console.log(s); }
function dump(records, type) {
  log("UPDATE " + type + " " + records.length);
  for (var i = 0; i < records.length; i++) {
    var r = records[i];
    log("REC " + r.x + " " + r.y + " " + r.width + " " + r.height + " " + r.fullwidth + " " + r.fullheight +
        " " + r.media);
  }
}
function on(name, fn) { p.addEventListener(name, fn); }
)JS";

// One page in a running tl_plugin_browser, whose console the test reads while it runs.
class PageSession {
 public:
  explicit PageSession(const std::string& script, int seconds = 60) : mDir(tltest::makeTempDir("dxqpage")) {
    tltest::dataHome();  // the plug-in's log goes to the test's private folder
    std::ofstream(mDir + "/page.js") << kPrelude << script;
    ChildProcess::Options options;
    options.argv = {std::string(TL_BIN_DIR) + "/tl_plugin_browser", "--plugin", std::string(TL_BIN_DIR) + "/npDXQplugin.so",
                    "--seconds", std::to_string(seconds), mDir + "/page.js"};
    options.input = ChildProcess::Stream::null();
    options.output = ChildProcess::Stream::file(mDir + "/out.txt");
    options.error = ChildProcess::Stream::file(mDir + "/err.txt");
    options.killOnDestroy = true;
    int rc = 0;
    mBrowser = ChildProcess::start(options, rc);
  }

  // The console's whole lines so far.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream text(tltest::readFile(mDir + "/out.txt"));
    for (std::string line; std::getline(text, line);) out.push_back(line);
    return out;
  }
  // The first line beginning with `prefix` after `from` lines; nothing after kPatience.
  std::optional<std::string> waitForLine(const std::string& prefix, size_t from = 0) const {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < end) {
      const std::vector<std::string> all = lines();
      for (size_t i = from; i < all.size(); ++i) {
        if (all[i].rfind(prefix, 0) == 0) return all[i];
      }
      std::this_thread::sleep_for(kPoll);
    }
    return std::nullopt;
  }
  // The browser's exit status; -1 when it did not exit normally.
  int finish() {
    if (!mBrowser) return -1;
    const ChildProcess::Outcome outcome = mBrowser->wait();
    mBrowser.reset();
    return outcome.kind == ChildProcess::Outcome::Kind::Exited ? outcome.exitCode : -1;
  }
  std::string errors() const { return tltest::readFile(mDir + "/err.txt"); }

 private:
  std::string mDir;
  std::optional<ChildProcess> mBrowser;
};

// One "REC" line of dump().
struct Record {
  int x = 0, y = 0, width = 0, height = 0, fullWidth = 0, fullHeight = 0;
  std::string media;
};

Record parseRecord(const std::string& line) {
  Record r;
  std::istringstream in(line.substr(4));
  in >> r.x >> r.y >> r.width >> r.height >> r.fullWidth >> r.fullHeight >> r.media;
  return r;
}

// The width and height of the JPEG in Base64 text; 0 x 0 when it is none.
std::pair<unsigned, unsigned> jpegSize(const std::string& base64) {
  DXQ::test::Bitmap bitmap = DXQ::test::decodeJpeg(DXQ::test::decodeBase64(base64));
  if (!bitmap) return {0, 0};
  return {FreeImage_GetWidth(bitmap.get()), FreeImage_GetHeight(bitmap.get())};
}

// A private display with a window manager and one test window on it.
class SharingPages : public ::testing::Test {
 protected:
  static constexpr int kWindowX = 200, kWindowY = 150, kWindowW = 600, kWindowH = 400;

  void SetUp() override {
    ASSERT_TRUE(mServer.running());
    ASSERT_TRUE(mOpenbox.running());
    mWindowId = mWindows.show("main", "x=200 y=150 w=600 h=400 colour=3060A0 title=Shared Window");
    ASSERT_NE(mWindowId, 0u);
  }
  // The handle text the plug-in lists for the test window (signed 32-bit decimal).
  std::string handleText() const { return std::to_string(static_cast<int32_t>(mWindowId)); }

  XvfbServer mServer{1920, 1080, {}};
  OpenboxSession mOpenbox;
  TestWindowProcess mWindows;
  uint64_t mWindowId = 0;
};

// Fails if the monitors or windows are not listed, if a preview is not a decodable JPEG of the
// preview size, if a handle that is no shareable window gives anything, or if the version,
// "testString" or "echo" answer other than the page expects.
TEST_F(SharingPages, ListsMonitorsAndWindowsWithPreviews) {
  PageSession page(R"JS(
var desktops = p.getDesktops();
log("DESKTOPS " + desktops.join(","));
log("DESKTOPJPEG " + p.getDesktopScreen(desktops[0]));
log("UNKNOWNDESKTOP [" + p.getDesktopScreen("DISPLAY9") + "]");
var windows = p.getWindows();
for (var i = 0; i < windows.length; i++) {
  log("WINDOW " + windows[i].handle + " " + windows[i].title);
  log("PREVIEW " + windows[i].handle + " " + p.getWindowScreen(windows[i].handle));
}
log("NOWINDOW " + typeof p.getWindowScreen("12345"));
log("SELECTNONE " + p.selectWindow("12345"));
log("VERSION " + p.version);
p.testString = "abc";
log("TESTSTRING " + p.testString);
on("echo", function (text, count) { log("ECHO " + text + count); if (count == 1) exit(0); });
log("ECHORESULT " + p.echo("x") + " " + p.echo(7));
)JS");
  ASSERT_EQ(page.finish(), 0) << page.errors();
  EXPECT_EQ(page.waitForLine("DESKTOPS"), "DESKTOPS DISPLAY1");
  const std::optional<std::string> desktop = page.waitForLine("DESKTOPJPEG ");
  ASSERT_TRUE(desktop);
  EXPECT_EQ(jpegSize(desktop->substr(12)), std::make_pair(1920u, 1080u));
  EXPECT_EQ(page.waitForLine("UNKNOWNDESKTOP"), "UNKNOWNDESKTOP []");
  EXPECT_EQ(page.waitForLine("WINDOW " + handleText()), "WINDOW " + handleText() + " Shared Window");
  const std::optional<std::string> preview = page.waitForLine("PREVIEW " + handleText() + " ");
  ASSERT_TRUE(preview);
  EXPECT_EQ(jpegSize(preview->substr(9 + handleText().size())), std::make_pair(1920u, 1080u));
  EXPECT_EQ(page.waitForLine("NOWINDOW"), "NOWINDOW undefined");
  EXPECT_EQ(page.waitForLine("SELECTNONE"), "SELECTNONE false");
  EXPECT_EQ(page.waitForLine("VERSION"), "VERSION 2.1.5.1190");
  EXPECT_EQ(page.waitForLine("TESTSTRING"), "TESTSTRING " + tltest::dataHome() + "/");
  EXPECT_EQ(page.waitForLine("ECHORESULT"), "ECHORESULT x 7");
  EXPECT_EQ(page.waitForLine("ECHO So"), "ECHO So far, you clicked this many times: 0");
}

// Fails if a monitor share does not start with one whole picture of the configured size, or if,
// after a block of a window is repainted, the changed-rectangle update does not hold that block
// at its place as a JPEG of its size.
TEST_F(SharingPages, SharesMonitorWholeThenChangedRectangle) {
  PageSession page(R"JS(
log("PARAMS " + p.setParameters(1920, 1080, 10000, 100));
var whole = false;
on("update", function (records, type) {
  dump(records, type);
  if (!whole) { whole = true; log("WHOLE"); }
});
on("partialUpdateTimeout", function () { if (whole) p.getUpdates(1); });
p.selectDesktop(p.getDesktops()[0]);
p.startDesktopSharing();
)JS");
  ASSERT_TRUE(page.waitForLine("WHOLE"));
  const std::optional<std::string> first = page.waitForLine("REC ");
  ASSERT_TRUE(first);
  const Record whole = parseRecord(*first);
  EXPECT_EQ(whole.x, 0);
  EXPECT_EQ(whole.y, 0);
  EXPECT_EQ(whole.width, 1920);
  EXPECT_EQ(whole.height, 1080);
  EXPECT_EQ(jpegSize(whole.media), std::make_pair(1920u, 1080u));

  const size_t seen = page.lines().size();
  ASSERT_EQ(mWindows.command("paint main 100 80 120 60 F0E020"), "ok");
  // The block is at (300, 230), 120 x 60 on the screen; updates before it may show other
  // things settling (the bar), so the test looks for the one that holds the block.
  constexpr int kSlack = 4;
  std::optional<Record> block;
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!block && std::chrono::steady_clock::now() < end) {
    const std::vector<std::string> all = page.lines();
    for (size_t i = seen; i < all.size() && !block; ++i) {
      if (all[i].rfind("REC ", 0) != 0) continue;
      const Record r = parseRecord(all[i]);
      if (std::abs(r.x - 300) <= kSlack && std::abs(r.y - 230) <= kSlack && std::abs(r.width - 120) <= kSlack &&
          std::abs(r.height - 60) <= kSlack) {
        block = r;
      }
    }
    if (!block) std::this_thread::sleep_for(kPoll);
  }
  ASSERT_TRUE(block) << "no update holds the repainted block";
  EXPECT_EQ(jpegSize(block->media), std::make_pair(static_cast<unsigned>(block->width), static_cast<unsigned>(block->height)));
  EXPECT_EQ(block->fullWidth, 1920);
  EXPECT_EQ(block->fullHeight, 1080);
}

// Fails if a page that never calls getUpdates gets more than one "onupdate" or no pacing
// events, if type 1 with nothing changed is not an empty list, or if the bar's stop button does
// not reach the page as "onstopSharing".
TEST_F(SharingPages, PacingWithoutRequestsThenEmptyUpdateThenBarStop) {
  PageSession page(R"JS(
p.setParameters(1920, 1080, 10000, 50);
var updates = 0, ticks = 0;
on("update", function (records, type) {
  updates++;
  if (updates == 1) setTimeout(function () {
    log("COUNTS " + updates + " " + (ticks >= 5));
    p.getUpdates(1);
  }, 600);
  if (updates == 2) { log("SECOND " + type + " " + records.length); log("READY"); }
});
on("partialUpdateTimeout", function () { ticks++; });
on("stopSharing", function () { log("STOPPED"); exit(0); });
p.selectDesktop("DISPLAY1");
p.getDesktops();
p.selectDesktop("DISPLAY1");
p.startDesktopSharing();
)JS");
  ASSERT_TRUE(page.waitForLine("READY"));
  EXPECT_EQ(page.waitForLine("COUNTS"), "COUNTS 1 true");
  EXPECT_EQ(page.waitForLine("SECOND"), "SECOND 1 0");

  std::vector<DSRect> bars;
  ASSERT_TRUE(XvfbServer::waitUntil([&] { return (bars = mServer.findWindows("DXQSharingBar")).size() == 1; }));
  const auto& stop = DXQ::SharingBarLayout::kStopRect;
  mServer.click(bars[0].left + (stop.left + stop.right) / 2, bars[0].top + (stop.top + stop.bottom) / 2);
  ASSERT_EQ(page.finish(), 0) << page.errors();
  EXPECT_TRUE(page.waitForLine("STOPPED"));
  EXPECT_TRUE(XvfbServer::waitUntil([&] { return mServer.findWindows("DXQSharingBar").empty(); }));
}

// Fails if a window share does not send the window at the configured size, if stopWindowSharing
// while the thread waits for getUpdates leaves it running (a later getUpdates would still be
// answered), or if the next share cannot start at once after it.
TEST_F(SharingPages, SharesWindowAndStopsWhileWaiting) {
  PageSession page(R"JS(
log("PARAMS " + p.setParameters(640, 480, 10000, 1000));
p.getWindows();
log("SELECT " + p.selectWindow(")JS" + handleText() + R"JS("));
var updates = 0;
on("update", function (records, type) {
  updates++;
  dump(records, type);
  if (updates == 1) {
    p.stopWindowSharing();
    p.getUpdates(2);
    setTimeout(function () { log("AFTERSTOP " + updates); p.startWindowSharing(); }, 500);
  } else {
    log("RESTARTED " + records.length);
    p.stopSharing();
    exit(0);
  }
});
p.startWindowSharing();
)JS");
  ASSERT_EQ(page.finish(), 0) << page.errors();
  EXPECT_EQ(page.waitForLine("PARAMS"), "PARAMS true");
  EXPECT_EQ(page.waitForLine("SELECT"), "SELECT true");
  const std::optional<std::string> first = page.waitForLine("REC ");
  ASSERT_TRUE(first);
  const Record r = parseRecord(*first);
  EXPECT_EQ(r.width, 640);
  EXPECT_EQ(r.height, 480);
  EXPECT_EQ(jpegSize(r.media), std::make_pair(640u, 480u));
  EXPECT_EQ(page.waitForLine("AFTERSTOP"), "AFTERSTOP 1");
  EXPECT_EQ(page.waitForLine("RESTARTED"), "RESTARTED 1");
  // The waiting thread was interrupted, not left to notice its flag after some later wake-up.
  std::string logs;
  for (const auto& entry : std::filesystem::directory_iterator(tltest::companyFolder())) {
    if (entry.path().filename().string().rfind("WQF-", 0) == 0) logs += tltest::readFile(entry.path().string());
  }
  EXPECT_NE(logs.find("window sharing  Thread interrupted"), std::string::npos);
  EXPECT_NE(logs.find("window sharing Thread died"), std::string::npos);
}

// Fails if closing the shared application does not end the share and reach the page as
// "onstopSharing" (with the sharing bar gone), or if the stop from the capture engine's report
// deadlocks with the sharing thread that made it.
TEST_F(SharingPages, ClosingTheSharedApplicationStopsSharing) {
  PageSession page(R"JS(
p.setParameters(800, 600, 10000, 100);
p.getWindows();
log("SELECT " + p.selectWindow(")JS" + handleText() + R"JS("));
var updates = 0;
on("update", function (records, type) { if (++updates == 1) log("SHARING " + records.length); });
on("partialUpdateTimeout", function () { p.getUpdates(1); });
on("stopSharing", function () { log("STOPPED"); exit(0); });
p.startWindowSharing();
)JS");
  ASSERT_EQ(page.waitForLine("SHARING"), "SHARING 1");
  ASSERT_EQ(mWindows.command("destroy main"), "ok");
  ASSERT_EQ(page.finish(), 0) << page.errors();
  EXPECT_TRUE(page.waitForLine("STOPPED"));
  EXPECT_TRUE(XvfbServer::waitUntil([&] { return mServer.findWindows("DXQSharingBar").empty(); }));
}

// Fails if a window chosen in the sharing bar's list does not switch the monitor share to a
// window share of it (a new thread sends a first update without being asked) and reach the page
// as "ondesktopSelectionChanged" with the window's handle.
TEST_F(SharingPages, WindowChosenInTheBarSwitchesTheShare) {
  PageSession page(R"JS(
p.setParameters(1920, 1080, 10000, 1000);
p.getWindows();
var updates = 0, changed = false;
on("update", function (records, type) {
  if (++updates == 1) log("SHARING");
  if (changed) { log("WINDOWUPDATE " + records.length); p.stopSharing(); exit(0); }
});
on("desktopSelectionChanged", function (key) { changed = true; log("CHANGED " + key); });
p.selectDesktop(p.getDesktops()[0]);
p.startDesktopSharing();
)JS");
  ASSERT_TRUE(page.waitForLine("SHARING"));
  std::vector<DSRect> bars;
  ASSERT_TRUE(XvfbServer::waitUntil([&] { return (bars = mServer.findWindows("DXQSharingBar")).size() == 1; }));
  namespace L = DXQ::SharingBarLayout;
  mServer.click(bars[0].left + (L::kComboRect.left + L::kComboRect.right) / 2,
                bars[0].top + (L::kComboRect.top + L::kComboRect.bottom) / 2);
  std::vector<DSRect> list;
  ASSERT_TRUE(XvfbServer::waitUntil([&] { return (list = mServer.findWindows("DXQSharingBarList")).size() == 1; }));
  // The rows: DISPLAY1, then the test window.
  mServer.click(list[0].left + 20, list[0].top + L::kComboItemHeight + L::kComboItemHeight / 2);
  ASSERT_EQ(page.finish(), 0) << page.errors();
  EXPECT_EQ(page.waitForLine("CHANGED"), "CHANGED " + handleText());
  EXPECT_EQ(page.waitForLine("WINDOWUPDATE"), "WINDOWUPDATE 1");
}

// Fails if setParameters stores a size or interval outside its limits (a page could then ask
// for gigantic pictures or make the timer spin) or refuses one at a limit.
TEST_F(SharingPages, SetParametersRefusesValuesOutOfRange) {
  struct Case {
    const char* args;
    bool accepted;
  };
  const Case cases[] = {
      {"1920, 1080, 10000, 1000", true},  {"16, 16, 10, 10", true},         {"7680, 4320, 60000, 60000", true},
      {"15, 1080, 10000, 1000", false},   {"7681, 1080, 10000, 1000", false}, {"1920, 15, 10000, 1000", false},
      {"1920, 4321, 10000, 1000", false}, {"1920, 1080, 9, 1000", false},   {"1920, 1080, 60001, 1000", false},
      {"1920, 1080, 10000, 9", false},    {"1920, 1080, 10000, 60001", false}, {"0, -5, 1, 1", false},
  };
  std::string script;
  for (const Case& c : cases) script += std::string("log('") + c.args + " ' + p.setParameters(" + c.args + "));\n";
  // The share after the refusals still comes at the last size accepted.
  script += R"JS(
p.setParameters(320, 200, 10000, 1000);
p.setParameters(100000, 100000, 10000, 1000);
on("update", function (records, type) { dump(records, type); exit(0); });
p.selectDesktop(p.getDesktops()[0]);
p.startDesktopSharing();
)JS";
  PageSession page(script);
  ASSERT_EQ(page.finish(), 0) << page.errors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(page.waitForLine(c.args), std::string(c.args) + " " + (c.accepted ? "true" : "false"));
  }
  const std::optional<std::string> rec = page.waitForLine("REC ");
  ASSERT_TRUE(rec);
  EXPECT_EQ(jpegSize(parseRecord(*rec).media), std::make_pair(320u, 200u));
}

// Fails if quick start/stop sequences (a second start, switching between window and monitor,
// stopping while a capture runs, a new share right after a stop) crash, deadlock, or leave a
// thread that sends after the last stop. Run under ThreadSanitizer with the threaded tests.
TEST_F(SharingPages, QuickStartStopSequences) {
  PageSession page(R"JS(
p.setParameters(1920, 1080, 10000, 10);
p.getWindows();
p.selectWindow(")JS" + handleText() + R"JS(");
var desktops = p.getDesktops();
var updates = 0;
on("update", function () { updates++; p.getUpdates(updates % 2 + 1); });
var steps = [
  function () { p.selectDesktop(desktops[0]); p.startDesktopSharing(); p.startDesktopSharing(); },
  function () { p.selectWindow(")JS" + handleText() + R"JS("); p.startWindowSharing(); p.startWindowSharing(); },
  function () { p.selectDesktop(desktops[0]); p.startDesktopSharing(); p.stopDesktopSharing(); p.startDesktopSharing(); },
  function () { p.stopSharing(); p.startWindowSharing(); },
  function () { p.selectDesktop(desktops[0]); p.startDesktopSharing(); },
  function () { p.stopSharing(); p.stopSharing(); },
];
var i = 0;
function next() {
  if (i < steps.length) { steps[i++](); setTimeout(next, 1300); return; }
  var before = updates;
  setTimeout(function () { log("AFTERSTOP " + (updates - before)); exit(0); }, 300);
}
next();
)JS");
  ASSERT_EQ(page.finish(), 0) << page.errors();
  EXPECT_EQ(page.waitForLine("AFTERSTOP"), "AFTERSTOP 0");
  EXPECT_EQ(page.lines().size(), 1u);
}

}  // namespace
