#pragma once

#include "CaptureTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tlx11 {
class EventLoop;
}

namespace DXQ {

// The monitor frame: a 4-pixel border in RGB(0, 117, 171) around one monitor, above ordinary
// windows, whose inside stays visible and clickable.
//
// Thread: create, destroy and everything the frame does run on the thread that serves `loop`
// (the sharing bar's thread); postShow and postHide may come from any thread and only queue a
// request there. A request queued while the frame does not exist is lost.
class ISharingIndicator {
 public:
  // Window handles as the display system numbers them; 0 is none.
  using WindowHandle = uint64_t;

  virtual ~ISharingIndicator() = default;
  // Makes the (hidden) frame window on the loop's display connection; `loop` must outlive the
  // matching destroy.
  virtual bool create(tlx11::EventLoop& loop) = 0;
  virtual void destroy() = 0;
  // Frames monitor `monitorNumber` (1-based, in the monitor tables' order); a number past the
  // last frames the last, 0 or below the first.
  virtual void postShow(int monitorNumber) = 0;
  virtual void postHide() = 0;
  // A window directly below which the frame keeps itself; none by default.
  virtual void setOwner(WindowHandle window) = 0;
  virtual WindowHandle getOwner() const = 0;
  virtual bool isCreated() const = 0;
};

// The monitors' rectangles in the tables' order, asked at each show.
using MonitorRects = std::function<std::vector<RECT>()>;

// An indicator not yet created; nullptr when memory runs out.
std::unique_ptr<ISharingIndicator> createSharingIndicator(MonitorRects monitors);

}  // namespace DXQ
