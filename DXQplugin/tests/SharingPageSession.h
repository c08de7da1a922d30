#pragma once

// What the page tests of npDXQplugin.so share: a page in a running tl_plugin_browser whose console
// the test reads while it runs, the "onupdate" records it dumps, and a private display with a
// window manager and one test window on it.
#include "OpenboxSession.h"
#include "SharingLogs.h"
#include "TestWindowProcess.h"
#include "XvfbServer.h"

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dxqpage {

// One page in a running tl_plugin_browser. Every page starts with the element `p`, `log(s)`,
// `dump(records, type)` (an "UPDATE type count" line, then a "REC x y width height fullwidth
// fullheight media" line per record) and `on(name, fn)`.
class PageSession {
 public:
  explicit PageSession(const std::string& script, int seconds = 60);
  // Stops a browser that finish() did not wait for.
  ~PageSession();
  PageSession(const PageSession&) = delete;
  PageSession& operator=(const PageSession&) = delete;

  // The console's whole lines so far.
  std::vector<std::string> lines() const;
  // The first line beginning with `prefix` after `from` lines; nothing after kPatience.
  std::optional<std::string> waitForLine(const std::string& prefix, size_t from = 0) const;
  // The browser's exit status once it ends: the page's exit(), or the browser's own end past its
  // time limit; -1 when it did not exit normally (stopped, since it ran well past that limit).
  int finish();
  std::string errors() const;

 private:
  std::string mDir;
  int mSeconds;
  std::optional<tl::platform::ChildProcess> mBrowser;
};

// One "REC" line of dump().
struct Record {
  int x = 0, y = 0, width = 0, height = 0, fullWidth = 0, fullHeight = 0;
  std::string media;
};
Record parseRecord(const std::string& line);

// The width and height of the JPEG in Base64 text; 0 x 0 when it is none.
std::pair<unsigned, unsigned> jpegSize(const std::string& base64);

// A private display with a window manager and one test window on it.
class SharingDesktop : public ::testing::Test {
 protected:
  static constexpr int kWindowX = 200, kWindowY = 150, kWindowW = 600, kWindowH = 400;

  void SetUp() override;
  // The handle text the plug-in lists for the test window (signed 32-bit decimal).
  std::string handleText() const { return std::to_string(static_cast<int32_t>(mWindowId)); }

  XvfbServer mServer{1920, 1080, {}};
  OpenboxSession mOpenbox;
  TestWindowProcess mWindows;
  uint64_t mWindowId = 0;
};

}  // namespace dxqpage
