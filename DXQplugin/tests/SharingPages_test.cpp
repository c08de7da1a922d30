// npDXQplugin.so driven by page scripts in the test browser, on a private Xvfb with openbox and
// the test-window program: listing and previews, sharing a monitor and a window, the pacing, the
// sharing bar's stop button, the parameter limits, and quick start/stop sequences.
#include "SharingBarLayout.h"
#include "SharingPageSession.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace dxqpage;

using SharingPages = SharingDesktop;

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
  const bool found = tltest::waitUntil(
      [&] {
        const std::vector<std::string> all = page.lines();
        for (size_t i = seen; i < all.size() && !block; ++i) {
          if (all[i].rfind("REC ", 0) != 0) continue;
          const Record r = parseRecord(all[i]);
          if (std::abs(r.x - 300) <= kSlack && std::abs(r.y - 230) <= kSlack && std::abs(r.width - 120) <= kSlack &&
              std::abs(r.height - 60) <= kSlack) {
            block = r;
          }
        }
        return block.has_value();
      },
      kPatience);
  ASSERT_TRUE(found && block) << "no update holds the repainted block";
  EXPECT_EQ(jpegSize(block->media), std::make_pair(static_cast<unsigned>(block->width), static_cast<unsigned>(block->height)));
  EXPECT_EQ(block->fullWidth, 1920);
  EXPECT_EQ(block->fullHeight, 1080);
}

// Fails if a page that never calls getUpdates gets more than one "onupdate" or no pacing
// events, if type 1 with nothing changed is not an empty list, or if the bar's stop button does
// not reach the page as "onstopSharing". The pacing events are counted, not timed: the timer
// starts with the first update, so ten of them come after it, whatever the load.
TEST_F(SharingPages, PacingWithoutRequestsThenEmptyUpdateThenBarStop) {
  PageSession page(R"JS(
p.setParameters(1920, 1080, 10000, 50);
var updates = 0, ticks = 0;
on("update", function (records, type) {
  updates++;
  if (updates == 2) { log("SECOND " + type + " " + records.length); log("READY"); }
});
on("partialUpdateTimeout", function () {
  if (++ticks != 10) return;
  log("COUNTS " + updates);
  p.getUpdates(1);
});
on("stopSharing", function () { log("STOPPED"); exit(0); });
p.selectDesktop("DISPLAY1");
p.getDesktops();
p.selectDesktop("DISPLAY1");
p.startDesktopSharing();
)JS");
  ASSERT_TRUE(page.waitForLine("READY"));
  EXPECT_EQ(page.waitForLine("COUNTS"), "COUNTS 1");
  EXPECT_EQ(page.waitForLine("SECOND"), "SECOND 1 0");

  std::vector<DSRect> bars;
  ASSERT_TRUE(tltest::waitUntil([&] { return (bars = mServer.findWindows("DXQSharingBar")).size() == 1; }));
  const auto& stop = DXQ::SharingBarLayout::kStopRect;
  mServer.click(bars[0].left + (stop.left + stop.right) / 2, bars[0].top + (stop.top + stop.bottom) / 2);
  ASSERT_EQ(page.finish(), 0) << page.errors();
  EXPECT_TRUE(page.waitForLine("STOPPED"));
  EXPECT_TRUE(tltest::waitUntil([&] { return mServer.findWindows("DXQSharingBar").empty(); }));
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
  const std::string logs = sharingLogs();
  EXPECT_NE(logs.find("window sharing  Thread interrupted"), std::string::npos);
  EXPECT_NE(logs.find("window sharing Thread died"), std::string::npos);
}

// Fails if a page text (a monitor name, a window handle) or a window's title carries a NUL, CR,
// LF or another control raw into the WQF log, where a NUL stops a reader and a line break forges
// lines of the page's own (a forged "[ERROR]" line), or if a page's long text reaches a line
// whole: 50 calls of selectDesktop with 1 MiB would write 50 MB.
TEST_F(SharingPages, PageTextsAndTitlesNeitherCutNorForgeLogLines) {
  const std::string forgedStart = "2026-Dec-14_12,00,00.000001\t[ERROR]";
  const std::string hostileTitle = std::string("Evil\0Title\r", 11) + forgedStart + "\tforged";
  ASSERT_NE(mWindows.show("hostile", "x=900 y=150 w=300 h=200 colour=A06030 title=" + hostileTitle), 0u);
  PageSession page(R"JS(
var forged = "\r\n2026-Dec-14_12,00,00.000001\t[ERROR]\tforged";
p.getWindows();
p.selectDesktop("DISPLAY1\u0000\u001b[2K" + forged);
p.getDesktopScreen("DISPLAY1\n" + forged);
p.selectWindow("1\r" + forged);
var big = "x";
while (big.length < (1 << 20)) big += big;
for (var i = 0; i < 50; i++) p.selectDesktop(big);
log("DONE");
exit(0);
)JS");
  ASSERT_EQ(page.finish(), 0) << page.errors();
  ASSERT_EQ(page.waitForLine("DONE"), "DONE");
  const std::string logs = sharingLogs();
  for (const char raw : {'\0', '\r'}) {
    const std::size_t at = logs.find(raw);
    EXPECT_EQ(at, std::string::npos) << logs.substr(logs.rfind('\n', at) + 1, 300);
  }
  std::size_t start = 0;
  while (start < logs.size()) {
    const std::size_t end = std::min(logs.find('\n', start), logs.size());
    const std::string line = logs.substr(start, end - start);
    EXPECT_NE(line.rfind(forgedStart, 0), 0u) << line;
    // A line's own fields stay far below a kilobyte beside its one outside text.
    EXPECT_LE(line.size(), 4096u + 1024u) << line.substr(0, 200);
    start = end + 1;
  }
  for (const std::string shown : {"DISPLAY1\\x00\\x1b[2K\\r\\n2026-Dec-14_12,00,00.000001\\t[ERROR]\\tforged screen selected",
                                  "DISPLAY1\\n\\r\\n2026-Dec-14", "1\\r\\r\\n2026-Dec-14",
                                  "Title\\r2026-Dec-14", "\xE2\x80\xA6 (1048604 bytes)"}) {
    EXPECT_NE(logs.find(shown), std::string::npos) << shown;
  }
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
  EXPECT_TRUE(tltest::waitUntil([&] { return mServer.findWindows("DXQSharingBar").empty(); }));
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
  ASSERT_TRUE(tltest::waitUntil([&] { return (bars = mServer.findWindows("DXQSharingBar")).size() == 1; }));
  namespace L = DXQ::SharingBarLayout;
  mServer.click(bars[0].left + (L::kComboRect.left + L::kComboRect.right) / 2,
                bars[0].top + (L::kComboRect.top + L::kComboRect.bottom) / 2);
  std::vector<DSRect> list;
  ASSERT_TRUE(tltest::waitUntil([&] { return (list = mServer.findWindows("DXQSharingBarList")).size() == 1; }));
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
