#pragma once

#include "AppWindowRules.h"
#include "CaptureTypes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace DXQ {


// What the window capturer needs to know of one top-level window, read at one moment.
struct WindowFacts {
  uint64_t pid = 0;          // 0 when the owning process is unknown
  std::string executable;    // absolute path of the process's executable; "" when unreadable
  std::string title;         // UTF-8; "" when the window has none
  // The window's kind in the terms of the sharing rules: `owned` has an owner window (a dialog
  // of another window), `toolWindow` is a tool, pop-up or task-bar-less window, `appWindow` is
  // explicitly a main window of an application (which wins over the other two).
  bool owned = false;
  bool toolWindow = false;
  bool appWindow = false;
  bool viewable = false;  // shown on the screen now
  bool iconic = false;    // minimised
  bool maximized = false;
  RECT rect;              // in root coordinates, without the window manager's frame
};

// An icon as 32-bit ARGB pixels (not premultiplied), rows top-down.
struct IconImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> argb;
};

// What the window capturer asks of the display system. One object serves one thread (it holds
// that thread's display connection); a source without a display answers nothing and fails.
class WindowSource {
 public:
  virtual ~WindowSource() = default;
  // The top-level windows, the top of the stacking order first.
  virtual std::vector<WindowId> windowsTopFirst() = 0;
  // Nothing when `window` is not a window (any more).
  virtual std::optional<WindowFacts> describe(WindowId window) = 0;
  // The window's process as describe() gives it (0 when unknown), for a look at many windows
  // that needs no more of them.
  virtual uint64_t processOf(WindowId window) {
    const std::optional<WindowFacts> facts = describe(window);
    return facts ? facts->pid : 0;
  }
  // The window's icon nearest `size` pixels square; nothing when it has none.
  virtual std::optional<IconImage> icon(WindowId window, int32_t size) = 0;
  // The window's own pixels, also where other windows cover it; false when it cannot be read.
  [[nodiscard]] virtual bool windowPixels(WindowId window, CaptureFrame& frame) = 0;
  // The cursor when it is showing.
  virtual std::optional<CursorImage> cursor() = 0;
  // Restores a minimised window, raises it and gives it the focus.
  virtual void bringToFront(WindowId window) = 0;
  // Every top-level window as the application rules see it, top first, and the window in front.
  virtual DesktopSnapshot snapshot() = 0;
};

// The X11 source of the display named by DISPLAY.
std::unique_ptr<WindowSource> makeX11WindowSource();

}  // namespace DXQ
