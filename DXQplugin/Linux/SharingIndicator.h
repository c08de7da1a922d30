#pragma once

#include "EventLoop.h"
#include "ISharingIndicator.h"

#include <memory>
#include <mutex>

namespace DXQ {

// The X11 monitor frame: an override-redirect window "MonitorFrame" (class "IndicatorWndCls")
// whose background is the frame colour, shaped by XShape into four 4-pixel bands, for drawing
// and for input alike, so everything inside stays visible and takes its own clicks. While shown
// it raises itself every second (below its owner, when one is set).
//
// Thread: see ISharingIndicator. The window, region and timer belong to the loop's thread.
class SharingIndicator : public ISharingIndicator {
 public:
  static constexpr uint32_t kFrameColour = 0x0075AB;  // RGB(0, 117, 171)
  static constexpr int kFrameWidth = 4;
  static constexpr int kRaiseTimerId = 1;
  static constexpr int kRaisePeriodMs = 1000;

  explicit SharingIndicator(MonitorRects monitors);
  ~SharingIndicator() override;

  bool create(tlx11::EventLoop& loop) override;
  void destroy() override;
  void postShow(int monitorNumber) override;
  void postHide() override;
  void setOwner(WindowHandle window) override;
  WindowHandle getOwner() const override;
  bool isCreated() const override;

  // The four bands of a w by h frame, in window coordinates: top, left, right, bottom.
  static std::vector<RECT> frameRegion(int32_t width, int32_t height);

 private:
  void show(int monitorNumber);
  void hide();
  void keepOnTop();
  void post(std::function<void()> task);

  const MonitorRects mMonitors;
  tlx11::EventLoop* mLoop = nullptr;  // the serving thread's loop while created; owned by that thread
  mutable std::mutex mMutex;
  // The serving loop's queue while created; how other threads reach the frame. Guarded by mMutex.
  std::shared_ptr<tlx11::LoopQueue> mQueue;
  // Written under mMutex on the loop thread, which also reads it without the lock.
  unsigned long mWindow = 0;
  WindowHandle mOwner = 0;     // guarded by mMutex
  bool mCreated = false;       // guarded by mMutex
};

}  // namespace DXQ
