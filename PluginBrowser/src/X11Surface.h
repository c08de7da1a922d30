#pragma once

#include "NPApi.h"

#include <memory>
#include <string>

namespace tlbrowser {

// The page's top-level X window and the child windows of windowed elements. Main thread.
// The connection closes with the object.
class X11Surface {
 public:
  // Null when the display cannot be opened.
  static std::unique_ptr<X11Surface> open(const std::string& display, std::string* error);
  ~X11Surface();

  X11Surface(const X11Surface&) = delete;
  X11Surface& operator=(const X11Surface&) = delete;

  // A mapped child window of the page, right of the ones made before, and the NPWindow that
  // describes it to the plug-in.
  unsigned long createChild(int width, int height, NPWindow* window,
                            NPSetWindowCallbackStruct* wsInfo);
  void destroyChild(unsigned long window);
  void* display() const;
  unsigned long topWindow() const { return mTop; }

 private:
  X11Surface() = default;
  struct Impl;
  std::unique_ptr<Impl> mImpl;
  unsigned long mTop = 0;
};

// Hands the plug-in's NPP_HandleEvent one press (or release) of the first mouse button at (x, y)
// of `window`, as the X event a windowed plug-in receives. `display` may be null (no surface).
void sendButtonEvent(const NPPluginFuncs& funcs, NPP npp, bool press, void* display,
                     unsigned long window, unsigned long time, int x, int y);

}  // namespace tlbrowser
