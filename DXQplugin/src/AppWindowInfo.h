#pragma once

#include <string>

namespace DXQ {

// One shareable window as the page and the sharing bar see it.
struct AppWindowInfo {
  std::string title;    // UTF-8, at most 255 characters, never empty
  std::string handle;   // the window id in signed 32-bit decimal
  std::string icon;     // "data:image/png;base64,..." or "" when the window has no icon
  std::string exeName;  // the executable's file name without its folder; "" when unreadable
};

}  // namespace DXQ
