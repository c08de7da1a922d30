#pragma once

#include "DSRect.h"
#include "ChildProcess.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

// A private X server for one test: Xvfb on a free display number, with RandR monitors laid out
// as the test asks, and the probes a test needs (find a window, click, screenshot). DISPLAY
// points at it while it lives.
class XvfbServer {
 public:
  struct Monitor {
    std::string name;
    DSRect rect;
    bool primary = false;
  };
  struct WindowGeometry {
    DSRect rect;
  };

  XvfbServer(int width, int height, const std::vector<Monitor>& monitors);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool running() const { return mDisplay != nullptr; }
  // Ends the server now, as a crash of the X server would.
  void stop();
  // Every viewable top-level window with that title.
  std::vector<DSRect> findWindows(const std::string& title);
  // A left click (press and release) at that root position.
  void click(int x, int y);
  // The screen's pixels as 0xRRGGBB, row by row.
  std::vector<uint32_t> screenshot(const DSRect& rect);
  // While grabbed, the server serves this object's probes alone: what other clients send waits
  // unread (XGrabServer), and one that waits for a reply waits until release.
  void grab();
  void releaseGrab();

 private:
  std::optional<tl::platform::ChildProcess> mServer;
  Display* mDisplay = nullptr;  // kept open: RandR monitors live as long as their client
};
