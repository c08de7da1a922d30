#include "AppWindowRules.h"
#include "Base64.h"
#include "OpenboxSession.h"
#include "RootWait.h"
#include "TempFolder.h"
#include "TestWindowProcess.h"
#include "WinDesktopCapturer.h"
#include "WinWindowCapturer.h"
#include "WaitUntil.h"
#include "XvfbServer.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <unistd.h>
// Last: Xlib defines macros (None, Bool) that clash with names in other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace DXQ {
namespace {

using DisplayHandle = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

uint32_t colourAt(FIBITMAP* picture, int x, int topDownY) {
  RGBQUAD c{};
  FreeImage_GetPixelColor(picture, x, FreeImage_GetHeight(picture) - 1 - topDownY, &c);
  return (c.rgbRed << 16) | (c.rgbGreen << 8) | c.rgbBlue;
}

// Waits on a connection of its own, woken by the root's property changes, until `done` holds;
// false when the window manager did not get there within the wait limit.
bool waitForWindowManager(const std::function<bool(Display*)>& done) {
  DisplayHandle display(XOpenDisplay(nullptr), &XCloseDisplay);
  if (!display) return false;
  Display* d = display.get();
  XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
  return tltest::waitForRoot(d, std::chrono::steady_clock::now() + tltest::kWaitLimit, [&] { return done(d); });
}

Window topOfStacking(Display* display) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window top = 0;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False),
                         0, 4096, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data && count > 0) {
    top = reinterpret_cast<unsigned long*>(data)[count - 1];
  }
  if (data) XFree(data);
  return top;
}

bool viewable(Display* display, uint64_t window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, static_cast<Window>(window), &attributes) &&
         attributes.map_state == IsViewable;
}

struct Listed {
  std::string title;
  std::string exeName;
  int rank;
  bool operator==(const Listed& o) const { return title == o.title && exeName == o.exeName && rank == o.rank; }
};

std::ostream& operator<<(std::ostream& out, const Listed& l) {
  return out << "{" << l.title << ", " << l.exeName << ", " << l.rank << "}";
}

// The rules are the same whether a window manager keeps the stacking list or the server's
// window tree gives the order.
class TopApps : public ::testing::TestWithParam<bool> {};

// Fails if a rule of the shareable-window list is broken on real windows: tool, pop-up,
// task-bar-less and owned windows listed; an explicitly normal owned window left out; windows
// of our own process or of explorer.exe listed; a second window of a one-window program
// listed, or a window of a multi-window program (renamed copies, so /proc shows the names)
// left out; an empty upper title not hiding its process; a process without _NET_WM_PID not
// found through the server; ranks out of order (in either letter case).
TEST_P(TopApps, RulesOverRealWindows) {
  const bool withWindowManager = GetParam();
  XvfbServer server(1920, 1080, {});
  ASSERT_TRUE(server.running());
  std::optional<OpenboxSession> windowManager;
  if (withWindowManager) {
    windowManager.emplace();
    ASSERT_TRUE(windowManager->running());
  }
  // Renamed copies of the test-window program.
  const tltest::TempFolder folder("dxq-windows");

  TestWindowProcess slides(TestWindowProcess::copyAs(folder.path(), "powerpnt.exe"));
  ASSERT_NE(slides.show("s1", "x=10 y=10 title=Slides"), 0u);
  ASSERT_NE(slides.show("s2", "x=20 y=20 title="), 0u);  // empty, but a multi-window program

  TestWindowProcess word(TestWindowProcess::copyAs(folder.path(), "WINWORD.EXE"));
  ASSERT_NE(word.show("a", "x=30 y=30 title=Word A"), 0u);
  ASSERT_NE(word.show("b", "x=40 y=40 title=Word B"), 0u);
  ASSERT_NE(word.show("dialog", "x=50 y=50 transient=a title=Word dialog"), 0u);
  ASSERT_NE(word.show("typeddialog", "x=50 y=50 type=dialog transient=a title=Word typed dialog"), 0u);
  ASSERT_NE(word.show("ownedmain", "x=60 y=60 type=normal transient=a title=Word owned main"), 0u);
  ASSERT_NE(word.show("palette", "x=70 y=70 type=utility title=Word palette"), 0u);
  ASSERT_NE(word.show("toolfirst", "x=70 y=70 type=toolbar,normal title=Word toolbar"), 0u);
  ASSERT_NE(word.show("nobar", "x=80 y=80 skiptaskbar title=Word no task bar"), 0u);
  ASSERT_NE(word.show("nobarnormal", "x=80 y=80 type=normal skiptaskbar title=Word normal no task bar"), 0u);
  ASSERT_NE(word.show("popup", "x=90 y=90 override title=Word popup"), 0u);
  ASSERT_NE(word.show("splash", "x=90 y=90 type=splash title=Word splash"), 0u);
  ASSERT_NE(word.create("hidden", "x=90 y=90 title=Word never shown"), 0u);

  TestWindowProcess excel(TestWindowProcess::copyAs(folder.path(), "excel.exe"));
  ASSERT_NE(excel.show("lower", "x=100 y=100 title=Excel lower"), 0u);
  ASSERT_NE(excel.show("upper", "x=110 y=110 title=Excel upper"), 0u);

  TestWindowProcess shell(TestWindowProcess::copyAs(folder.path(), "Explorer.EXE"));
  ASSERT_NE(shell.show("desktop", "x=0 y=0 title=Desktop"), 0u);

  // No _NET_WM_PID: the server's client record names the process.
  TestWindowProcess reader(TestWindowProcess::copyAs(folder.path(), "acrord32.exe"));
  const uint64_t readerWindow = reader.show("r", "x=120 y=120 pid=none title=Reader");
  ASSERT_NE(readerWindow, 0u);

  TestWindowProcess blank(TestWindowProcess::copyAs(folder.path(), "blank"));
  ASSERT_NE(blank.show("lower", "x=130 y=130 title=Blank lower"), 0u);
  ASSERT_NE(blank.show("upper", "x=140 y=140 title="), 0u);

  TestWindowProcess notes(TestWindowProcess::copyAs(folder.path(), "notes"));
  const uint64_t notesWindow = notes.show("main", "x=150 y=150 title=Notes – ünïcode");
  ASSERT_NE(notesWindow, 0u);

  TestWindowProcess impostor(TestWindowProcess::copyAs(folder.path(), "impostor"));
  ASSERT_NE(impostor.show("own", "x=160 y=160 pid=" + std::to_string(::getpid()) + " title=Claims our process"), 0u);

  WinWindowCapturer capturer;
  const std::vector<AppWindowInfo> apps = capturer.getTopApps();
  std::vector<Listed> listed;
  for (const AppWindowInfo& app : apps) listed.push_back({app.title, app.exeName, WinWindowCapturer::rankOf(app.exeName)});
  for (size_t i = 1; i < listed.size(); ++i) EXPECT_LE(listed[i - 1].rank, listed[i].rank) << "at " << i;

  std::vector<Listed> expected = {
      {"Slides", "powerpnt.exe", 0},          {"Word A", "WINWORD.EXE", 1},
      {"Word B", "WINWORD.EXE", 1},           {"Word owned main", "WINWORD.EXE", 1},
      {"Excel upper", "excel.exe", 2},        {"Reader", "acrord32.exe", 4},
      {"Notes – ünïcode", "notes", 7},
  };
  const auto byRankAndTitle = [](const Listed& a, const Listed& b) {
    return std::tie(a.rank, a.title) < std::tie(b.rank, b.title);
  };
  std::sort(listed.begin(), listed.end(), byRankAndTitle);
  std::sort(expected.begin(), expected.end(), byRankAndTitle);
  EXPECT_EQ(listed, expected);

  for (const AppWindowInfo& app : apps) {
    if (app.title == "Notes – ünïcode") {
      EXPECT_EQ(app.handle, std::to_string(notesWindow));
    }
    if (app.title == "Reader") {
      EXPECT_EQ(app.handle, std::to_string(readerWindow));
    }
    // None of these windows names an icon (openbox gives each one its own).
    if (!withWindowManager) {
      EXPECT_EQ(app.icon, "") << app.title;
    }
  }

  // The page's list holds the same entries in the same order.
  const FB::variant list = capturer.listWindows();
  ASSERT_TRUE(list.is<FB::VariantList>());
  ASSERT_EQ(list.get<FB::VariantList>().size(), apps.size());
  const FB::VariantMap& first = list.get<FB::VariantList>()[0].get<FB::VariantMap>();
  EXPECT_EQ(first.at("title").convertToString(), apps[0].title);
  EXPECT_EQ(first.at("handle").convertToString(), apps[0].handle);
  EXPECT_EQ(first.count("icon"), 1u);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, TopApps, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Openbox" : "BareServer";
                         });

// Fails if the icon is not the _NET_WM_ICON entry nearest 16 pixels, is not a PNG of it, or
// if a damaged icon property (sizes larger than its data) is read past its end.
TEST(WindowList, IconNearestSmallSizeAsPng) {
  XvfbServer server(1920, 1080, {});
  ASSERT_TRUE(server.running());
  TestWindowProcess program;
  ASSERT_NE(program.show("w", "x=10 y=10 icon=48:FFFF0000,16:FF00FF00,20:FF0000FF title=Icons"), 0u);
  WinWindowCapturer capturer;
  const std::vector<AppWindowInfo> apps = capturer.getTopApps();
  ASSERT_EQ(apps.size(), 1u);
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(apps[0].icon.compare(0, prefix.size(), prefix), 0) << apps[0].icon;
  std::optional<std::string> png = tltest::decodeBase64(apps[0].icon.substr(prefix.size()));
  ASSERT_TRUE(png);
  std::unique_ptr<FIMEMORY, decltype(&FreeImage_CloseMemory)> memory(
      FreeImage_OpenMemory(reinterpret_cast<BYTE*>(png->data()), static_cast<DWORD>(png->size())),
      &FreeImage_CloseMemory);
  ASSERT_EQ(FreeImage_GetFileTypeFromMemory(memory.get()), FIF_PNG);
  Picture icon(FreeImage_LoadFromMemory(FIF_PNG, memory.get()));
  ASSERT_TRUE(icon);
  EXPECT_EQ(FreeImage_GetWidth(icon.get()), 16u);
  EXPECT_EQ(FreeImage_GetHeight(icon.get()), 16u);
  RGBQUAD c{};
  FreeImage_GetPixelColor(icon.get(), 8, 8, &c);
  EXPECT_EQ((c.rgbRed << 16) | (c.rgbGreen << 8) | c.rgbBlue, 0x00FF00u);

  // An entry claiming 64 x 64 pixels with 4 behind it: no icon, no read past the property.
  DisplayHandle display(XOpenDisplay(nullptr), &XCloseDisplay);
  ASSERT_TRUE(display);
  const unsigned long damaged[] = {64, 64, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  XChangeProperty(display.get(), static_cast<Window>(std::stoull(apps[0].handle)),
                  XInternAtom(display.get(), "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(damaged), 6);
  XSync(display.get(), False);
  const std::vector<AppWindowInfo> again = capturer.getTopApps();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].icon, "");
}

// Fails if a title that a client sets only as WM_NAME, as older X clients do, comes out wrong in
// UTF-8: Latin-1 (type STRING, one byte a character) or compound text (which Xlib converts),
// with characters on both sides of 0x80, the last one of Latin-1, and, in compound text, other
// scripts.
TEST(WindowList, ATitleOnlyInWmNameIsReadInItsOwnEncoding) {
  XvfbServer server(640, 480, {});
  ASSERT_TRUE(server.running());
  TestWindowProcess program;
  struct Case {
    const char* form;
    std::string title;
  };
  const Case cases[] = {
      {"latin1", "Café crème, Größe ½ × ÿ"},
      {"latin1", "plain ASCII"},
      {"ctext", "Café crème, Größe ½ × ÿ"},
      {"ctext", "Ελληνικά, кириллица"},
  };
  std::unique_ptr<WindowSource> source = makeX11WindowSource();
  ASSERT_TRUE(source);
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.form) + ": " + c.title);
    const uint64_t window =
        program.show("w" + std::to_string(made++), std::string("titleas=") + c.form + " title=" + c.title);
    ASSERT_NE(window, 0u);
    const std::optional<WindowFacts> facts = source->describe(static_cast<WindowId>(window));
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->title, c.title);
  }
}

// Fails if a covered window's preview shows the window over it instead of its own pixels, if a
// preview is not 1920 x 1080 whatever the window's size, or if a handle that names no window
// (or is not a number) gives a picture instead of none.
TEST(WindowPictures, CoveredWindowShowsItsOwnColour) {
  XvfbServer server(1920, 1080, {});
  ASSERT_TRUE(server.running());
  TestWindowProcess program;
  const uint64_t covered = program.show("covered", "x=100 y=100 w=300 h=200 colour=CC2222 title=Covered");
  ASSERT_NE(covered, 0u);
  ASSERT_NE(program.show("over", "x=50 y=50 w=500 h=400 colour=2222CC title=Over"), 0u);

  WinWindowCapturer capturer;
  Picture picture = capturer.getWindowScreen(std::to_string(covered));
  ASSERT_TRUE(picture);
  EXPECT_EQ(FreeImage_GetWidth(picture.get()), 1920u);
  EXPECT_EQ(FreeImage_GetHeight(picture.get()), 1080u);
  EXPECT_EQ(FreeImage_GetBPP(picture.get()), 24u);
  for (auto [x, y] : {std::pair{5, 5}, std::pair{960, 540}, std::pair{1914, 1074}})
    EXPECT_EQ(colourAt(picture.get(), x, y), 0xCC2222u) << x << "," << y;

  for (const char* handle : {"0", "", "abc", "1"}) {
    SCOPED_TRACE(handle);
    EXPECT_FALSE(capturer.getWindowScreen(handle));
  }
}

// Fails if a minimised window gives a picture (preview or selected frame), if restoring it does
// not give its picture back, if the selected window's frame leaves out the cursor over it, or
// if a closed or never-selected window still gives a frame or is still found.
TEST(WindowPictures, MinimisedWindowGivesNoPicture) {
  XvfbServer server(1920, 1080, {});
  ASSERT_TRUE(server.running());
  OpenboxSession windowManager;
  ASSERT_TRUE(windowManager.running());
  TestWindowProcess program;
  const uint64_t window = program.show("w", "x=200 y=200 w=400 h=300 colour=22AA22 title=Shared");
  ASSERT_NE(window, 0u);
  const std::string handle = std::to_string(window);
  WinWindowCapturer capturer;

  WindowCapturer::setSelectedWindow("");
  EXPECT_FALSE(capturer.getWindowFrame());
  WindowCapturer::setSelectedWindow(handle);
  EXPECT_EQ(WindowCapturer::getSelectedWindow(), handle);
  EXPECT_TRUE(capturer.findWindow(handle));
  EXPECT_FALSE(capturer.findWindow("0" + handle));

  DisplayHandle display(XOpenDisplay(nullptr), &XCloseDisplay);
  ASSERT_TRUE(display);
  // The cursor over the window's middle: the frame has other pixels there, the preview none.
  XWarpPointer(display.get(), None, DefaultRootWindow(display.get()), 0, 0, 0, 0, 400, 350);
  XSync(display.get(), False);
  const auto countOther = [](FIBITMAP* picture) {
    int other = 0;
    for (int y = 0; y < 1080; y += 4)
      for (int x = 0; x < 1920; x += 4) other += colourAt(picture, x, y) != 0x22AA22u;
    return other;
  };
  Picture frame = capturer.getWindowFrame();
  ASSERT_TRUE(frame);
  EXPECT_GT(countOther(frame.get()), 0);
  Picture preview = capturer.getWindowScreen(handle);
  ASSERT_TRUE(preview);
  EXPECT_EQ(countOther(preview.get()), 0);

  ASSERT_EQ(program.command("iconify w"), "ok");
  EXPECT_FALSE(capturer.getWindowScreen(handle));
  EXPECT_FALSE(capturer.getWindowFrame());
  EXPECT_TRUE(capturer.findWindow(handle));  // still listed: a minimised window can be shared

  ASSERT_EQ(program.command("restore w"), "ok");
  EXPECT_TRUE(capturer.getWindowScreen(handle));
  EXPECT_TRUE(capturer.getWindowFrame());

  ASSERT_EQ(program.command("destroy w"), "ok");
  EXPECT_FALSE(capturer.getWindowFrame());
  EXPECT_FALSE(capturer.findWindow(handle));
}

// Fails if the window's monitor is not the one it lies on (largest overlap), or if bringing a
// minimised window to the front leaves it minimised or below another window.
TEST(WindowPictures, ScreenOfWindowAndBringToFront) {
  XvfbServer server(1920, 1080, {{"LEFT-1", DSRect{0, 0, 960, 1080}, true}, {"RIGHT-1", DSRect{960, 0, 1920, 1080}}});
  ASSERT_TRUE(server.running());
  OpenboxSession windowManager;
  ASSERT_TRUE(windowManager.running());
  TestWindowProcess program;
  const uint64_t shared = program.show("shared", "x=900 y=100 w=400 h=300 title=Mostly right");
  ASSERT_NE(shared, 0u);
  ASSERT_NE(program.show("other", "x=0 y=0 w=600 h=600 title=Left"), 0u);

  WinDesktopCapturer desktop;
  desktop.listMonitors();
  EXPECT_EQ(desktop.getScreenOfWindow(shared), "DISPLAY2");
  EXPECT_EQ(desktop.getSelectedScreen(), "DISPLAY2");
  EXPECT_EQ(desktop.getScreenOfWindow(0), "");

  ASSERT_EQ(program.command("iconify shared"), "ok");
  WinDesktopCapturer::bringWindowToFront(shared);
  EXPECT_TRUE(waitForWindowManager([&](Display* d) { return viewable(d, shared) && topOfStacking(d) == shared; }));
}

// Fails if the X11 snapshot misreads what the application rules decide on (class, opacity,
// menu and helper types, owner, lower-cased executable, process) so that the shared
// application takes in a too transparent window, a tooltip or another program's window, or
// leaves out its own owned dialog.
TEST(AppWindowSnapshot, RulesOverRealWindows) {
  XvfbServer server(1920, 1080, {});
  ASSERT_TRUE(server.running());
  const tltest::TempFolder folder("dxq-windows");
  TestWindowProcess notes(TestWindowProcess::copyAs(folder.path(), "Notes.EXE"));
  TestWindowProcess other(TestWindowProcess::copyAs(folder.path(), "other"));
  const uint64_t main = notes.show("main", "x=0 y=0 w=300 h=200 class=notes,NotesFrame title=Main");
  const uint64_t dialog = notes.show("dialog", "x=400 y=0 type=dialog transient=main title=Find");
  const uint64_t faint = notes.show("faint", "x=0 y=300 alpha=50 title=Faint");
  const uint64_t solid = notes.show("solid", "x=300 y=300 alpha=51 title=Solid");
  const uint64_t tip = notes.show("tip", "x=600 y=300 type=tooltip override title=Tip");
  const uint64_t menu = notes.show("menu", "x=900 y=300 type=popup_menu override title=");
  const uint64_t foreign = other.show("w", "x=900 y=0 title=Other");
  for (uint64_t id : {main, dialog, faint, solid, tip, menu, foreign}) ASSERT_NE(id, 0u);

  const DesktopSnapshot desktop = makeX11WindowSource()->snapshot();
  EXPECT_EQ(desktop.ownPid, static_cast<uint64_t>(::getpid()));
  std::map<uint64_t, WindowSnapshot> byHandle;
  for (const WindowSnapshot& w : desktop.windows) byHandle[w.handle] = w;
  ASSERT_EQ(byHandle.count(main), 1u);
  EXPECT_EQ(byHandle[main].className, "NotesFrame");
  EXPECT_EQ(byHandle[main].executable, "notes.exe");
  EXPECT_EQ(byHandle[main].pid, static_cast<uint64_t>(notes.pid()));
  EXPECT_EQ(byHandle[main].rect, (RECT{.left = 0, .top = 0, .right = 300, .bottom = 200}));
  EXPECT_EQ(byHandle[dialog].owner, main);
  EXPECT_TRUE(byHandle[dialog].dialog);
  EXPECT_EQ(byHandle[faint].alpha, std::optional<uint8_t>(50));
  EXPECT_EQ(byHandle[solid].alpha, std::optional<uint8_t>(51));
  EXPECT_EQ(byHandle[main].alpha, std::nullopt);
  EXPECT_TRUE(byHandle[tip].auxiliary);
  EXPECT_TRUE(byHandle[menu].menu);

  AppWindowRules::Shared shared;
  shared.windows = {main};
  shared.processes = {byHandle[main].pid};
  shared.executables = {byHandle[main].executable};
  // Mapped in this order, so bottom first: main, dialog, solid, menu (the menu of a shared
  // one-window program is one of its windows).
  EXPECT_EQ(AppWindowRules::collect(desktop, shared).windows, (std::vector<WindowId>{main, dialog, solid, menu}));
}

}  // namespace
}  // namespace DXQ
