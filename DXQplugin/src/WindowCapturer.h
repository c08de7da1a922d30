#pragma once

#include "Picture.h"

#include <FBVariant.h>

#include <cstdint>
#include <string>

namespace DXQ {

// A source of shareable windows and their pictures, and the process-wide selected window.
class WindowCapturer {
 public:
  virtual ~WindowCapturer() = default;
  // A list of maps {"handle", "title", "icon"}, best-ranked window first.
  virtual FB::variant listWindows() = 0;
  // The selected window's picture with the cursor drawn in; null when there is none.
  [[nodiscard]] virtual Picture getWindowFrame() = 0;
  // A preview of the window with that handle text; null when there is none.
  [[nodiscard]] virtual Picture getWindowScreen(const std::string& handle) = 0;

  // The window chosen for sharing, as decimal handle text, stored unchecked. One value for the
  // whole process, whichever capturer sets or reads it; any thread may, and a reader always sees
  // a whole value.
  static void setSelectedWindow(const std::string& handle);
  static std::string getSelectedWindow();

  // The window that a handle text names: 0 unless the text is exactly what the window list
  // writes for a window (signed 32-bit decimal), so nothing around the number, no "+" or leading
  // zero, nothing out of range. Any thread.
  static uint64_t windowOfHandle(const std::string& handle);
};

}  // namespace DXQ
