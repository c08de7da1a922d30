#pragma once

#include "CaptureTypes.h"

#include <functional>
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
  // Grabs `area` as grab does, but lends its pixels to `use` instead of copying them into a frame
  // (the shared-memory image itself where the display system gives one), sparing a pass over
  // every pixel. The pixels are valid only while `use` runs, and `use` may change them. False,
  // without calling `use`, when the grab fails.
  [[nodiscard]] virtual bool grabInPlace(const RECT& area, const std::function<void(FrameView)>& use) = 0;
  // The cursor when it is showing.
  virtual std::optional<CursorImage> cursor() = 0;
};

// The X11 source of the display named by DISPLAY (MIT-SHM when the server offers it); a source
// without a display answers empty lists and fails every grab.
std::unique_ptr<ScreenSource> makeX11ScreenSource();

}  // namespace DXQ
