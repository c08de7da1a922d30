// The X error policy on a private Xvfb: errors of our connections stay ours, every other
// connection's errors go to the handler installed before ours, and a connection that may lose
// its server does not take the process with it.
// Before Xlib, whose None and Bool macros break GoogleTest's declarations.
#include <gtest/gtest.h>

#include "XConnection.h"
#include "XvfbServer.h"

#include <memory>
#include <string>
#include <vector>

namespace {

struct Counts {
  int previous = 0;  // the handler installed before ours
  int reported = 0;  // our connection's report
  int lost = 0;
};
Counts gCounts;

int previousHandler(Display*, XErrorEvent*) {
  ++gCounts.previous;
  return 0;
}
void report(Display*, const XErrorEvent& error) {
  if (error.error_code == BadWindow) ++gCounts.reported;
}
void reportLoss(Display*) { ++gCounts.lost; }

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// A request of `display` that fails: mapping a window that no longer exists.
void failOneRequest(Display* display) {
  const Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(display, gone);
  XMapWindow(display, gone);
  XSync(display, False);
}

// Fails if an error of our connection reaches the handler installed before ours (or is not
// reported), if an error of another connection stays with ours instead of going on to it, or if
// a closed connection of ours keeps its policy.
TEST(XConnection, ErrorsGoToTheConnectionsOwner) {
  XvfbServer server{320, 240, {}};
  ASSERT_TRUE(server.running());
  std::unique_ptr<Display, DisplayCloser> other(XOpenDisplay(nullptr));
  ASSERT_NE(other, nullptr);
  XSetErrorHandler(&previousHandler);
  tlx11::Policy policy;
  policy.reportError = &report;
  tlx11::Connection ours = tlx11::connect(policy);
  ASSERT_NE(ours, nullptr);
  tlx11::Connection quiet = tlx11::connect();
  ASSERT_NE(quiet, nullptr);

  struct Case {
    const char* name;
    Display* display;
    int previous;
    int reported;
  };
  const Case cases[] = {
      {"another connection", other.get(), 1, 0},
      {"ours, reported", ours.get(), 0, 1},
      {"ours, without a report", quiet.get(), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gCounts = {};
    failOneRequest(c.display);
    EXPECT_EQ(gCounts.previous, c.previous);
    EXPECT_EQ(gCounts.reported, c.reported);
  }
  ours.reset();
  quiet.reset();
  // Another connection after ours are gone (one may get the same address) is not ours.
  std::unique_ptr<Display, DisplayCloser> later(XOpenDisplay(nullptr));
  ASSERT_NE(later, nullptr);
  gCounts = {};
  failOneRequest(later.get());
  EXPECT_EQ(gCounts.previous, 1);
  EXPECT_EQ(gCounts.reported, 0);
}

// Fails if losing the server ends the process for a connection that may lose it, or does not
// tell it.
TEST(XConnection, ALostServerLeavesTheConnectionDead) {
#ifdef __SANITIZE_THREAD__
  // Once its exit handler returns, Xlib's own lost-connection path releases the display's lock
  // that it no longer holds; ThreadSanitizer stops on that inside the library.
  GTEST_SKIP() << "Xlib's lost-connection path under ThreadSanitizer";
#endif
  auto server = std::make_unique<XvfbServer>(320, 240, std::vector<XvfbServer::Monitor>{});
  ASSERT_TRUE(server->running());
  bool lost = false;
  tlx11::Policy policy;
  policy.reportLoss = &reportLoss;
  policy.lost = &lost;
  tlx11::Connection ours = tlx11::connect(policy);
  ASSERT_NE(ours, nullptr);
  gCounts = {};
  server->stop();
  XSync(ours.get(), False);
  EXPECT_TRUE(lost);
  EXPECT_EQ(gCounts.lost, 1);
  // Closing a dead connection is not safe in Xlib; the server is gone, the memory stays.
  static_cast<void>(ours.release());
}

}  // namespace
