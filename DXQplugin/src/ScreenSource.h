#pragma once

#include "CaptureTypes.h"

#include <memory>
#include <optional>
#include <vector>

namespace DXQ {

// What the capture code asks of the display system: the monitors, the pixels of a screen area
// and the cursor. One object serves one thread (it holds that thread's display connection).
class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  // The monitors in the display system's order; empty without a display.
  virtual std::vector<MonitorDescription> monitors() = 0;
  // The rectangle of the whole virtual screen; empty without a display.
  virtual RECT virtualScreen() = 0;
  // Copies `area` (inside the virtual screen) into `frame`, resizing it when its size differs.
  [[nodiscard]] virtual bool grab(const RECT& area, CaptureFrame& frame) = 0;
  // The cursor when it is showing.
  virtual std::optional<CursorImage> cursor() = 0;
};

// The X11 source of the display named by DISPLAY (MIT-SHM when the server offers it); a source
// without a display answers empty lists and fails every grab.
std::unique_ptr<ScreenSource> makeX11ScreenSource();

}  // namespace DXQ
