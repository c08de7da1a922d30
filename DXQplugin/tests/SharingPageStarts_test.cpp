// npDXQplugin.so in the test browser: shares and previews that a page starts without listing the
// monitors first, window titles as the page receives them, and the sharing threads' log of their
// passes.
#include "SharingPageSession.h"

#include <gtest/gtest.h>

// Last: Xlib defines macros (None, Bool) that clash with names in other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace dxqpage;

using SharingPageStarts = SharingDesktop;

// Fails if a monitor preview or a desktop share needs the page to have listed the monitors
// first, or if a share of an unknown monitor ends silently and leaves the share marked active so
// that the next start does nothing. Each page runs in a fresh browser process, whose monitor
// tables are empty.
TEST_F(SharingPageStarts, DesktopWorksWithoutListingFirst) {
  struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> console;
  };
  const Case cases[] = {
      {"preview", R"JS(
log("R " + (p.getDesktopScreen("DISPLAY1").length > 1000 ? "picture" : "nothing"));
exit(0);
)JS",
       {"R picture"}},
      {"share", R"JS(
on("update", function (records, type) { log("R update " + records.length); exit(0); });
p.selectDesktop("DISPLAY1");
p.startDesktopSharing();
)JS",
       {"R update 1"}},
      {"unknown monitor, then a known one", R"JS(
on("stopSharing", function () {
  log("R stopped");
  p.selectDesktop("DISPLAY1");
  p.startDesktopSharing();
});
on("update", function (records, type) { log("R update " + records.length); p.stopSharing(); exit(0); });
p.selectDesktop("DISPLAY9");
p.startDesktopSharing();
)JS",
       {"R stopped", "R update 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageSession page(c.script, 20);
    EXPECT_EQ(page.finish(), 0) << page.errors();
    std::vector<std::string> console;
    for (const std::string& line : page.lines()) {
      if (line.rfind("R ", 0) == 0) console.push_back(line);
    }
    EXPECT_EQ(console, c.console);
  }
}

// Fails if a run that cannot share ends without a word to the page or leaves the share marked
// active, so that the next start does nothing until a stop: a window that was selected and has
// closed since (it has no monitor any more), a monitor that is not there. Each start then runs a
// thread of its own and each run ends with "onstopSharing"; the page starts again on the first.
TEST_F(SharingPageStarts, ARunThatCannotShareEndsAndTheNextStartStarts) {
  struct Case {
    const char* name;
    std::string select;  // a script that selects, then calls go() when the start may come
    const char* start;
    std::string ended;  // the log line of each run that ends
  };
  const Case cases[] = {
      {"window closed since it was selected", R"JS(
log("SELECT " + p.selectWindow(")JS" + handleText() + R"JS("));
function listed() {
  var windows = p.getWindows();
  for (var i = 0; i < windows.length; i++) if (windows[i].handle == ")JS" + handleText() + R"JS(") return true;
  return false;
}
function waitUntilClosed() { if (listed()) setTimeout(waitUntilClosed, 50); else go(); }
waitUntilClosed();
)JS",
       "startWindowSharing", " no monitor for window " + handleText() + "; not sharing"},
      {"monitor not there", R"JS(
log("SELECT true");
p.selectDesktop("DISPLAY9");
go();
)JS",
       "startDesktopSharing", " unknown monitor DISPLAY9; not sharing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = sharingLogs().size();
    PageSession page(std::string(R"JS(
var stops = 0;
on("stopSharing", function () {
  log("R stopped");
  if (++stops == 2) { exit(0); return; }
  p.)JS") + c.start + R"JS(();
});
function go() { p.)JS" + c.start + R"JS((); }
)JS" + c.select,
                     20);
    ASSERT_EQ(page.waitForLine("SELECT"), "SELECT true");
    if (std::string(c.start) == "startWindowSharing") {
      ASSERT_EQ(mWindows.command("destroy main"), "ok");
    }
    EXPECT_EQ(page.finish(), 0) << page.errors();
    std::vector<std::string> console;
    for (const std::string& line : page.lines()) {
      if (line.rfind("R ", 0) == 0) console.push_back(line);
    }
    EXPECT_EQ(console, (std::vector<std::string>{"R stopped", "R stopped"}));
    EXPECT_EQ(countInLogs(c.ended, before), 2u);
  }
}

// Fails if a window title that is not valid UTF-8, or holds a NUL byte, reaches the page other
// than as valid UTF-8 with U+FFFD in place of each bad byte (a client writes any bytes into its
// window's name).
TEST_F(SharingPageStarts, WindowTitlesReachThePageAsValidUtf8) {
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    std::string raw;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"plain title", "plain title"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"stray\xFF" "byte", "stray" + replacement + "byte"},
      {"lone \xED\xA0\x80 surrogate", "lone " + replacement + replacement + replacement + " surrogate"},
      {std::string("nul\0inside", 10), "nul" + replacement + "inside"},
      {"cut short \xE2\x82", "cut short " + replacement + replacement},
  };
  std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
  ASSERT_TRUE(display);
  const Atom name = XInternAtom(display.get(), "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display.get(), "UTF8_STRING", False);
  std::vector<std::string> handles;
  for (size_t i = 0; i < cases.size(); ++i) {
    // A process of its own per window, so each window is listed.
    const uint64_t id = mWindows.show("titled" + std::to_string(i), "w=50 h=40 pid=" + std::to_string(3900000 + i) +
                                                                        " title=placeholder");
    ASSERT_NE(id, 0u);
    handles.push_back(std::to_string(static_cast<int32_t>(id)));
    XChangeProperty(display.get(), static_cast<Window>(id), name, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(cases[i].raw.data()), static_cast<int>(cases[i].raw.size()));
  }
  XSync(display.get(), False);

  PageSession page(R"JS(
var windows = p.getWindows();
for (var i = 0; i < windows.length; i++) log("TITLE " + windows[i].handle + " [" + windows[i].title + "]");
exit(0);
)JS");
  ASSERT_EQ(page.finish(), 0) << page.errors();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(page.waitForLine("TITLE " + handles[i] + " "), "TITLE " + handles[i] + " [" + cases[i].shown + "]");
  }
}

// Fails if a desktop share's passes do not log the update type they send, or if a window share
// does not log that it waits one more period after the shared window was minimised.
TEST_F(SharingPageStarts, SharingPassesLogWhatTheyWaitFor) {
  // Earlier pages of this test program logged shares of their own.
  size_t before = sharingLogs().size();
  {
    PageSession page(R"JS(
p.setParameters(640, 360, 10000, 1000);
var updates = 0;
on("update", function (records, type) {
  if (++updates == 1) { p.getUpdates(1); return; }
  log("SECOND " + type);
  p.stopSharing();
  exit(0);
});
p.selectDesktop(p.getDesktops()[0]);
p.startDesktopSharing();
)JS");
    ASSERT_EQ(page.finish(), 0) << page.errors();
    EXPECT_EQ(page.waitForLine("SECOND"), "SECOND 1");
    const std::string logs = sharingLogs().substr(before);
    EXPECT_NE(logs.find("desktop sharing  update type :2"), std::string::npos);
    EXPECT_NE(logs.find("desktop sharing  update type :1"), std::string::npos);
    before += logs.size();
  }
  PageSession page(R"JS(
p.setParameters(640, 480, 10000, 100);
p.getWindows();
log("SELECT " + p.selectWindow(")JS" + handleText() + R"JS("));
on("partialUpdateTimeout", function () { p.getUpdates(1); });
p.startWindowSharing();
)JS");
  ASSERT_EQ(page.waitForLine("SELECT"), "SELECT true");
  ASSERT_TRUE(waitForLog("  started sharing " + handleText(), before));
  ASSERT_EQ(mWindows.command("iconify main"), "ok");
  ASSERT_TRUE(waitForLog(" Shared window minimized:1", before));
  ASSERT_EQ(mWindows.command("restore main"), "ok");
  EXPECT_TRUE(waitForLog("  previos poll   window " + handleText() + "  was minimized wait for 1sec", before));
}

}  // namespace
