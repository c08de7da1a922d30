// Both plug-ins in one browser process beside the browser's own X connection: Xlib's error
// handlers are process-wide, so the plug-ins' X code must leave the errors of connections that
// are not theirs to the handler that was installed before them.
#include "CallObjectPages.h"
#include "PluginBrowser.h"
#include "QENSimHarness.h"
#include "TestEnvironment.h"
#include "XvfbServer.h"

// Before Xlib, whose None and Bool macros break GoogleTest's declarations.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

// What the browser's own handler saw.
Display* gBrowserDisplay = nullptr;
int gBrowserErrors = 0;
unsigned char gLastBrowserError = 0;
int gOtherErrors = 0;

int browserHandler(Display* display, XErrorEvent* error) {
  if (display == gBrowserDisplay) {
    ++gBrowserErrors;
    gLastBrowserError = error->error_code;
  } else {
    ++gOtherErrors;
  }
  return 0;
}

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// The content-sharing plug-in lists the monitors (its X connections), and the call object's
// client shows the control bar for a content share (its X connection).
const char* const kPage = R"JS(
var share = embed("application/x-dxqplugin", {}, {});
console.log("DESKTOPS " + share.getDesktops().length);
var call = embed("application/x-tellurion", {room: "r"}, {});
call.addEventListener("onPluginReady", function () { call.onCallbacksRegistered(); });
call.addEventListener("ControlPluginInited", function () { call.startCall("sip:room@example.com"); });
call.addEventListener("callStatus", function (status) { if (status === 2011) call.startContent(); });
call.addEventListener("contentSendingStart", function (started) {
  console.log("CONTENT " + started);
  exit(0);
});
)JS";

// Fails if, once both plug-ins have opened their X connections, an error of the browser's own
// connection no longer reaches the handler the browser installed before loading them (a plug-in
// replaced the process-wide handler and swallows or logs the browser's errors).
TEST(PluginXErrors, BrowserKeepsItsErrorsAfterBothPluginsConnect) {
  XvfbServer server{640, 480, {}};
  ASSERT_TRUE(server.running());
  tltest::dataHome();
  qentest::QENSim sim;
  sim.reset();
  sim.loadScenario(R"({"stepDelayMs": 20})");

  std::unique_ptr<Display, DisplayCloser> browser(XOpenDisplay(nullptr));
  ASSERT_NE(browser, nullptr);
  gBrowserDisplay = browser.get();
  XSetErrorHandler(&browserHandler);

  const calltest::InstalledPlugin call = calltest::install("4.2.1", qentest::sdkFolder());
  const std::string page = tltest::makeTempDir("xerrors") + "/page.js";
  std::ofstream(page) << kPage;
  tlbrowser::Options options;
  options.pluginFiles = {call.library, std::string(TL_BIN_DIR) + "/npDXQplugin.so"};
  options.seconds = 60;
  std::ostringstream out, err;
  ASSERT_EQ(tlbrowser::runPage(options, page, out, err), 0) << err.str() << out.str();
  ASSERT_NE(out.str().find("DESKTOPS 1"), std::string::npos) << out.str();
  ASSERT_NE(out.str().find("CONTENT true"), std::string::npos) << out.str();

  // A request of the browser's own that fails: a window that no longer exists.
  const Window gone = XCreateSimpleWindow(browser.get(), DefaultRootWindow(browser.get()), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(browser.get(), gone);
  XMapWindow(browser.get(), gone);
  XSync(browser.get(), False);
  EXPECT_EQ(gBrowserErrors, 1);
  EXPECT_EQ(gLastBrowserError, BadWindow);
  EXPECT_EQ(gOtherErrors, 0);
  // The handler stays, as a browser's would, ahead of the plug-ins' in their chain.
  gBrowserDisplay = nullptr;
}

}  // namespace
