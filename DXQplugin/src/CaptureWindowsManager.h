#pragma once

#include "AppWindowRules.h"
#include "CaptureTypes.h"
#include "IListener.h"
#include "ScreenSource.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace DXQ {

class BorderPainter;
class IndicatorThread;
class TaskSwitcherWatch;
class WindowSource;

// Status codes of a capture: 0 success, else one of these.
constexpr int32_t kCaptureFailed = static_cast<int32_t>(0x80004005u);       // general failure
constexpr int32_t kCaptureOutOfMemory = static_cast<int32_t>(0x8007000Eu);  // no memory for the frame

// The capture engine. One engine serves one period of sharing in one mode, fixed by its
// constructor. Throws nothing.
//
// Screen mode (desktop sharing): each Capture copies one screen rectangle, clipped to the virtual
// screen, and draws the cursor into it when the cursor is near that rectangle. No threads, no
// listeners; used by one thread, which also constructs and destroys it.
//
// Application mode (window sharing): each Capture finds the windows of the shared application
// (AppWindowRules), leaves out the minimised and covered ones, and copies what the screen shows
// inside each of them into one frame bounded by their union, black elsewhere, with the cursor.
// While it lives the engine keeps a coloured border around each shared window (its indicator
// thread, which also reports the shared window's monitor) and watches for the task switcher (its
// watch thread); while the switcher is shown every window counts as covered and no frame is
// made. Use from the window-sharing thread:
//
//   CaptureWindowsManager engine({selectedWindow});   // the two threads start here
//   engine.AddListener(&listener);
//   each pass:  std::unique_ptr<CaptureFrame> frame;
//               if (engine.Capture(frame) == 0) { ...use *frame...; engine.storeFrame(std::move(frame)); }
//               (a failure leaves `frame` empty: the application is hidden, covered or gone,
//               and the listener has heard so when that changed)
//   at the end: engine.Reset({}); engine.RemoveListener(&listener); then destroy the engine.
//
// A caller that turns each frame into something else at once uses CaptureInPlace instead of
// Capture and storeFrame: in screen mode it reads the captured pixels where the screen source
// put them, without a copy into a frame.
//
// Capture, Reset, storeFrame and the destructor belong to the one thread that captures;
// AddListener and RemoveListener may come from any thread. Listeners are called as IListener
// says; none is called after RemoveListener returns. The destructor takes the borders off the
// screen and ends and joins both threads, waiting at most kThreadStopLimit for each.
class CaptureWindowsManager {
 public:
  // Passes without a window in a row before the application counts as closed: the fourth empty
  // pass reports it, so a window that is briefly gone (re-created, re-parented) ends nothing.
  static constexpr int32_t kEmptyPassesBeforeClosed = 3;
  // The border timer's period.
  static constexpr std::chrono::milliseconds kIndicatorPeriod{50};
  // A border shows again once its window has kept its rectangle this many ticks (a quarter of a
  // second): a border that chased a dragged window would only flicker behind it.
  static constexpr size_t kStillTicks = 5;
  // How long the destructor waits for each thread. A timer pass ends within a few round trips
  // to the X server unless a listener blocks; the browser must not hang on one that does.
  static constexpr std::chrono::milliseconds kThreadStopLimit{5000};

  // Screen mode over left..right-1, top..bottom-1 of the virtual screen, on the X11 display.
  CaptureWindowsManager(int32_t left, int32_t top, int32_t right, int32_t bottom);
  // The same on a given screen source (a test's or a benchmark's).
  CaptureWindowsManager(int32_t left, int32_t top, int32_t right, int32_t bottom, std::unique_ptr<ScreenSource> source);
  // Application mode over the application of `windows` (the selected window), on the X11 display.
  explicit CaptureWindowsManager(const std::vector<WindowId>& windows);
  // The same over a given screen and desktop (a test's): the passes read only these; the borders
  // and the task-switcher watch still use the X11 display, when there is one.
  CaptureWindowsManager(const std::vector<WindowId>& windows, std::unique_ptr<ScreenSource> screen,
                        std::unique_ptr<WindowSource> desktop);
  ~CaptureWindowsManager();
  CaptureWindowsManager(const CaptureWindowsManager&) = delete;
  CaptureWindowsManager& operator=(const CaptureWindowsManager&) = delete;

  // 0 with a new frame in `out` (the caller owns it), or a failure code with `out` untouched.
  [[nodiscard]] int32_t Capture(std::unique_ptr<CaptureFrame>& out);
  // Hands a used frame back; the next Capture of the same size fills it instead of allocating.
  void storeFrame(std::unique_ptr<CaptureFrame> frame);
  // The same capture as Capture, its pixels lent to `use` while it runs (see
  // ScreenSource::grabInPlace) instead of handed out in a frame. 0 once `use` has run, else the
  // failure code, without calling `use`.
  [[nodiscard]] int32_t CaptureInPlace(const std::function<void(FrameView)>& use);

  // Application mode: listeners in the order added; not owned, each must outlive its removal.
  void AddListener(IListener* listener);
  void RemoveListener(IListener* listener);
  // Application mode: forgets the shared windows, their processes and borders, and shares
  // `windows` from the next Capture on. Reset({}) takes every border off the screen at once.
  void Reset(const std::vector<WindowId>& windows);

 private:
  struct AppState;

  int32_t CaptureScreenRect(std::unique_ptr<CaptureFrame>& out);
  int32_t CaptureScreenInPlace(const std::function<void(FrameView)>& use);
  int32_t CaptureApplication(std::unique_ptr<CaptureFrame>& out);
  int32_t CopyBitmapFromWindows(const std::vector<RECT>& windows, const RECT& area, std::unique_ptr<CaptureFrame>& out);
  void CaptureMouse(const RECT& area, const FrameView& frame);
  // Borders for the windows of the list, none for others; under the engine's lock.
  void UpdateIndicators(AppState& app);
  // Takes every border away; not under the engine's lock.
  void DestroyIndicators();
  // The timer pass, on the indicator thread.
  static void OnIndicatorTimer(AppState& app, BorderPainter& painter);

  // Screen mode's rectangle; empty in application mode.
  const RECT mCaptureRect;
  // Screen pixels and cursor, on the capturing thread.
  std::unique_ptr<ScreenSource> mSource;
  std::unique_ptr<CaptureFrame> mFrameSlot;
  // Application mode only (null in screen mode). Shared with the indicator thread's timer.
  std::shared_ptr<AppState> mApp;
  std::unique_ptr<IndicatorThread> mIndicator;
  std::unique_ptr<TaskSwitcherWatch> mWatch;
};

}  // namespace DXQ
