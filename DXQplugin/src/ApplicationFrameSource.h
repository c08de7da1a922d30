#pragma once

#include "FrameSource.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace DXQ {

class CaptureWindowsManager;
class IListener;
class PictureRecycler;

// The pictures of a window share: the capture engine in application mode over the selected
// window's application, each frame converted at its own size and scaled to the size asked for.
// `listener` hears the engine's reports (all windows closed, overlaid, moved to another monitor)
// from creation until destruction, which ends the engine's threads. While `hidden` is set (the
// listener sets it) the engine still captures, so that it notices the application show again,
// but no picture is given; the first pass after it shows again gives none either, so the next
// picture comes one retry wait later, once the window has repainted.
//
// Created, used and destroyed by the window sharing thread.
class ApplicationFrameSource : public FrameSource {
 public:
  // `listener` and `hidden` must outlive the source; `windowText` is the window as the page named it.
  ApplicationFrameSource(uint64_t window, std::string windowText, IListener& listener,
                         const std::atomic<bool>& hidden);
  ~ApplicationFrameSource() override;

  [[nodiscard]] Picture capture(int32_t width, int32_t height) override;

 private:
  const std::string mWindowText;
  IListener& mListener;
  const std::atomic<bool>& mHidden;
  bool mWasHidden = false;
  std::shared_ptr<PictureRecycler> mRecycler;
  std::unique_ptr<CaptureWindowsManager> mEngine;
};

}  // namespace DXQ
