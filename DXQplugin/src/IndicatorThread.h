#pragma once

#include "AppWindowRules.h"
#include "CaptureTypes.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace DXQ {

// One border window of an indicator thread; 0 stands for none (a border that could not be made).
using BorderId = uint64_t;

// What a timer pass does with the borders. Only on the indicator thread, inside its tick; a
// border of 0 or one already destroyed is left alone.
class BorderPainter {
 public:
  virtual ~BorderPainter() = default;
  // Shows the border as `rect`, its coloured band kBorderBand pixels wide along the inside of
  // that rectangle, stacked directly below the window `behind`, or above every window when
  // `behind` is 0.
  virtual void place(BorderId border, const RECT& rect, WindowId behind) = 0;
  virtual void hide(BorderId border) = 0;
  // Where the border was last placed; a 1 x 1 rectangle at the origin before that.
  virtual RECT where(BorderId border) const = 0;
};

// The indicator thread of an application-mode capture engine: it owns the border windows and
// runs a timer pass every period. The capturing thread constructs and destroys it; the border
// windows are made and destroyed only on the indicator thread, so createBorder and
// destroyBorder queue their request there and wait for it (a timer pass in progress finishes
// first), at most the stop limit. Without a display, or once the thread has ended, they answer 0
// and do nothing at once; past the limit they answer 0 and the request may still be served.
class IndicatorThread {
 public:
  // The band is half of a 10-pixel pen centred on the border's edge.
  static constexpr int32_t kBorderBand = 5;
  static constexpr uint32_t kBorderColour = 0x0075AB;  // RGB(0, 117, 171)
  using Tick = std::function<void(BorderPainter&)>;

  // Ends the thread and joins it: its last timer pass finishes first, then every border goes.
  // Waits at most the stop limit given at the start; a thread stuck past it is left to end
  // alone, holding only what its tick holds.
  virtual ~IndicatorThread() = default;
  [[nodiscard]] virtual BorderId createBorder() = 0;
  virtual void destroyBorder(BorderId border) = 0;
};

// Starts the X11 indicator thread with its own display connection; `tick` runs on it every
// `period`. Never null; without a display the thread ends at once.
std::unique_ptr<IndicatorThread> startIndicatorThread(IndicatorThread::Tick tick, std::chrono::milliseconds period,
                                                      std::chrono::milliseconds stopLimit);

}  // namespace DXQ
