#include "AppWindowRules.h"

#include <gtest/gtest.h>

namespace DXQ {
namespace {

// A window of a process, the top-left corner at (x, y), 200 x 150 unless resized.
WindowSnapshot window(WindowId handle, uint64_t pid, const std::string& executable, int32_t x, int32_t y) {
  WindowSnapshot w;
  w.handle = handle;
  w.pid = pid;
  w.executable = executable;
  w.className = "Frame";
  w.title = "window " + std::to_string(handle);
  w.rect = RECT{.left = x, .top = y, .right = x + 200, .bottom = y + 150};
  return w;
}

struct Case {
  const char* name;
  std::vector<WindowSnapshot> windows;  // top first
  std::vector<WindowId> shared;
  WindowId foreground;
  std::vector<WindowId> expected;  // bottom first
};

AppWindowRules::Shared sharedOf(const DesktopSnapshot& desktop, const std::vector<WindowId>& windows) {
  AppWindowRules::Shared shared;
  for (WindowId id : windows) {
    shared.windows.insert(id);
    for (const WindowSnapshot& w : desktop.windows) {
      if (w.handle == id && shared.processes.insert(w.pid).second) shared.executables.push_back(w.executable);
    }
  }
  return shared;
}

// Fails if a rule of the shared application's membership is broken: a too transparent window
// or a helper window taken in; a window of a one-window program's process left out; an unrelated
// document of a multi-window program taken in, or its owned dialog left out; an owner chain
// followed past 20 steps or not up to them; a menu of a shared multi-window program taken in
// while another program is in front; a slide show's other windows kept; a window wholly inside
// a higher one (or with the same rectangle) kept.
TEST(AppWindowRules, MembershipTable) {
  std::vector<Case> cases;
  {
    WindowSnapshot faint = window(2, 10, "notepad.exe", 300, 0);
    faint.alpha = 50;
    WindowSnapshot visible = window(3, 10, "notepad.exe", 600, 0);
    visible.alpha = 51;
    WindowSnapshot tip = window(4, 10, "notepad.exe", 900, 0);
    tip.auxiliary = true;
    WindowSnapshot shadow = window(5, 10, "notepad.exe", 0, 300);
    shadow.className = "SYSSHADOW";
    cases.push_back({"alpha 50 and helpers out, alpha 51 in", {tip, shadow, visible, faint, window(1, 10, "notepad.exe", 0, 0)}, {1}, 1, {1, 3}});
  }
  cases.push_back({"every window of a one-window program",
                   {window(3, 11, "calc.exe", 600, 0), window(2, 10, "notepad.exe", 300, 0), window(1, 10, "notepad.exe", 0, 0)},
                   {1}, 1, {1, 2}});
  {
    WindowSnapshot dialog = window(2, 20, "winword.exe", 300, 0);
    dialog.owner = 1;
    dialog.dialog = true;
    cases.push_back({"owned dialog of a multi-window program in, its other document out",
                     {window(3, 20, "winword.exe", 600, 0), dialog, window(1, 20, "winword.exe", 0, 0)}, {1}, 1, {1, 2}});
  }
  {
    // Owners: 100 owned by 1, 101 by 100, ...; window 119 is 20 steps from 1, 120 is 21.
    std::vector<WindowSnapshot> chain;
    for (WindowId id = 120; id >= 100; --id) {
      WindowSnapshot w = window(id, 20, "winword.exe", static_cast<int32_t>(id), static_cast<int32_t>(id));
      w.owner = id == 100 ? 1 : id - 1;
      chain.push_back(w);
    }
    chain.push_back(window(1, 20, "winword.exe", 0, 0));
    std::vector<WindowId> expected = {1};
    for (WindowId id = 100; id <= 119; ++id) expected.push_back(id);
    cases.push_back({"owners followed 20 steps and no more", chain, {1}, 1, expected});
  }
  {
    WindowSnapshot menu = window(2, 21, "WINWORD.EXE", 300, 0);
    menu.menu = true;
    cases.push_back({"a menu while the shared program is in front", {menu, window(1, 20, "winword.exe", 0, 0)}, {1}, 1, {1, 2}});
    cases.push_back({"a menu while another program is in front",
                     {menu, window(1, 20, "winword.exe", 0, 0), window(9, 30, "calc.exe", 900, 600)}, {1}, 9, {1}});
  }
  {
    WindowSnapshot editor = window(1, 30, "powerpnt.exe", 0, 0);
    editor.className = "PPTFrameClass";
    editor.title = "Budget - PowerPoint";
    WindowSnapshot other = window(2, 30, "powerpnt.exe", 300, 0);
    other.className = "PPTFrameClass";
    other.title = "Plans - PowerPoint";
    WindowSnapshot show = window(3, 30, "powerpnt.exe", 600, 0);
    show.className = "screenClass";
    show.title = "PowerPoint Slide Show - Budget";
    cases.push_back({"a running slide show is the only window", {show, other, editor}, {1}, 1, {3}});
    cases.push_back({"without a slide show, only windows related to the shared one", {other, editor}, {1}, 1, {1}});
  }
  {
    WindowSnapshot same = window(2, 10, "notepad.exe", 0, 0);
    WindowSnapshot inner = window(3, 10, "notepad.exe", 500, 500);
    inner.rect = RECT{.left = 520, .top = 520, .right = 600, .bottom = 600};
    WindowSnapshot outer = window(4, 10, "notepad.exe", 500, 500);
    cases.push_back({"windows inside a higher one removed", {outer, same, inner, window(1, 10, "notepad.exe", 0, 0)}, {1}, 1, {2, 4}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopSnapshot desktop;
    desktop.windows = c.windows;
    desktop.foreground = c.foreground;
    desktop.ownPid = 99;
    EXPECT_EQ(AppWindowRules::collect(desktop, sharedOf(desktop, c.shared)).windows, c.expected);
  }
}

// Fails if the covering thresholds are off by one at their limits, if the maximised insets are
// not applied (16 for the shared window, 8 for the covering one), or if a window that cannot
// cover (ours, in the list, minimised, too transparent) counts.
TEST(AppWindowRules, OverlaidThresholds) {
  struct Overlap {
    const char* name;
    WindowSnapshot shared;
    WindowSnapshot above;
    bool overlaid;
  };
  const auto at = [](RECT r, uint64_t pid = 50) {
    WindowSnapshot w = window(2, pid, "other.exe", 0, 0);
    w.rect = r;
    return w;
  };
  WindowSnapshot shared = window(1, 10, "notepad.exe", 0, 0);
  shared.rect = RECT{.left = 0, .top = 0, .right = 1000, .bottom = 1000};
  WindowSnapshot maximised = shared;
  maximised.rect = RECT{.left = -8, .top = -8, .right = 1928, .bottom = 1088};
  maximised.maximized = true;
  WindowSnapshot maximisedAbove = at(RECT{.left = 990, .top = 0, .right = 1300, .bottom = 1000});
  maximisedAbove.maximized = true;
  WindowSnapshot minimised = at(RECT{.left = 0, .top = 0, .right = 500, .bottom = 500});
  minimised.iconic = true;
  WindowSnapshot faint = at(RECT{.left = 0, .top = 0, .right = 500, .bottom = 500});
  faint.alpha = 40;
  const Overlap cases[] = {
      {"covering area exactly 20000", shared, at(RECT{.left = 100, .top = 100, .right = 200, .bottom = 300}), false},
      {"covering area 20200", shared, at(RECT{.left = 100, .top = 100, .right = 201, .bottom = 300}), true},
      {"overlap exactly 2000", shared, at(RECT{.left = 998, .top = 0, .right = 1198, .bottom = 1000}), false},
      {"overlap 2001", shared, at(RECT{.left = 997, .top = 0, .right = 1197, .bottom = 667}), true},
      {"maximised shared window inset by 16", maximised,
       at(RECT{.left = 1910, .top = 0, .right = 2110, .bottom = 1000}), false},
      {"without the inset it would be covered", shared, at(RECT{.left = 990, .top = 0, .right = 1190, .bottom = 1000}),
       true},
      {"maximised covering window inset by 8", shared, maximisedAbove, false},
      {"our own window", shared, at(RECT{.left = 0, .top = 0, .right = 500, .bottom = 500}, 99), false},
      {"a minimised window", shared, minimised, false},
      {"a too transparent window", shared, faint, false},
  };
  for (const Overlap& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopSnapshot desktop;
    desktop.ownPid = 99;
    desktop.windows = {c.above, c.shared};
    EXPECT_EQ(AppWindowRules::isOverlaid(desktop, {1}, 1), c.overlaid);
    // A window of the list itself never covers.
    EXPECT_FALSE(AppWindowRules::isOverlaid(desktop, {1, 2}, 1));
  }
}

// Fails if the presentation's name is cut wrongly from either PowerPoint title form (first "["
// to last "]"; the text before " - PowerPoint", else before " - Microsoft PowerPoint"), or is
// taken from a title or class that shows none; or if a task-list overlay window on the screen
// does not mark every window as covered, or one whose rectangle is all zeros does.
TEST(AppWindowRules, PresentationTextAndTaskListOverlay) {
  struct Title {
    const char* className;
    const char* title;
    const char* text;
  };
  const Title titles[] = {
      {"PP12FrameClass", "Microsoft PowerPoint - [Budget [draft]]", "[Budget [draft]"},
      {"pp12frameclass", "Microsoft PowerPoint - [Budget]", "[Budget"},
      {"PP12FrameClass", "Microsoft PowerPoint - Budget", ""},
      {"PP12FrameClass", "PowerPoint - [Budget]", ""},
      {"PPTFrameClass", "Budget - PowerPoint", "Budget"},
      {"PPTFrameClass", "Budget - Microsoft PowerPoint", "Budget"},
      {"PPTFrameClass", "Budget", ""},
      {"Frame", "Budget - PowerPoint", ""},
  };
  for (const Title& t : titles) {
    SCOPED_TRACE(t.title);
    WindowSnapshot w = window(1, 30, "powerpnt.exe", 0, 0);
    w.className = t.className;
    w.title = t.title;
    EXPECT_EQ(AppWindowRules::presentationText(w), t.text);
  }

  struct Overlay {
    const char* className;
    RECT rect;
    bool overlay;
  };
  const Overlay overlays[] = {
      {"TaskListOverlayWnd", RECT{.left = 0, .top = 0, .right = 1920, .bottom = 1080}, true},
      {"taskswitcheroverlaywnd", RECT{.left = 100, .top = 100, .right = 300, .bottom = 300}, true},
      {"TaskListOverlayWnd", RECT{.left = 0, .top = 0, .right = 0, .bottom = 0}, false},
      {"TaskListOverlayWnd", RECT{.left = 0, .top = 0, .right = 0, .bottom = 40}, true},
      {"OverlayWnd", RECT{.left = 0, .top = 0, .right = 1920, .bottom = 1080}, false}};
  for (const Overlay& o : overlays) {
    SCOPED_TRACE(o.className);
    WindowSnapshot shell = window(5, 40, "explorer.exe", 0, 0);
    shell.className = o.className;
    shell.rect = o.rect;
    DesktopSnapshot desktop;
    desktop.windows = {shell, window(1, 10, "notepad.exe", 0, 0)};
    EXPECT_EQ(AppWindowRules::collect(desktop, sharedOf(desktop, {1})).taskListOverlay, o.overlay);
  }
}

}  // namespace
}  // namespace DXQ
