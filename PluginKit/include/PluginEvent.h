#pragma once

#include <cstdint>

namespace FB {

// What the kit tells a plug-in core about its element's window and mouse.
struct PluginEvent {
  enum class Type { WindowAttached, WindowDetached, MouseDown, MouseUp, MouseDoubleClick, MouseMove };
  Type type;
  unsigned long window = 0;  // the X11 window id (attached/detached)
  // The X connection (Display*) the browser made the window on, from the window's ws_info;
  // borrowed, main thread only, null when the browser gave none (attached only).
  void* display = nullptr;
  int x = 0;                 // mouse position in the element
  int y = 0;
  int button = 0;            // 1 left, 2 middle, 3 right
};

}  // namespace FB
