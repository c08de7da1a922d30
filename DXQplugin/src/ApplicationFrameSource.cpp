/*
 * Drives a capture engine over one window's application. capture takes one frame per call,
 * converts it only when the window is neither hidden nor just shown again, and always hands the
 * frame back to the engine.
 */
#include "ApplicationFrameSource.h"

#include "CaptureWindowsManager.h"
#include "FrameTools.h"
#include "IListener.h"
#include "PictureRecycler.h"
#include "WQFLog.h"

namespace DXQ {

ApplicationFrameSource::ApplicationFrameSource(uint64_t window, std::string windowText, IListener& listener,
                                               const std::atomic<bool>& hidden)
    : mWindowText(std::move(windowText)),
      mListener(listener),
      mHidden(hidden),
      mRecycler(std::make_shared<PictureRecycler>()),
      mEngine(std::make_unique<CaptureWindowsManager>(std::vector<WindowId>{window})) {
  // The listener is registered for the source's whole lifetime and removed in the destructor.
  mEngine->AddListener(&mListener);
}

ApplicationFrameSource::~ApplicationFrameSource() {
  // The engine is reset to an empty window list before the listener is removed.
  mEngine->Reset({});
  mEngine->RemoveListener(&mListener);
}

Picture ApplicationFrameSource::capture(int32_t width, int32_t height) {
  std::unique_ptr<CaptureFrame> frame;
  // A frame counts as captured only when the status is 0 and a frame was actually returned.
  const bool captured = mEngine->Capture(frame) == 0 && frame;
  Picture picture;
  // acquire: pairs with the listener's release store on the same (capturing) thread or another.
  if (mHidden.load(std::memory_order_acquire)) {
    mWasHidden = true;
  } else if (mWasHidden) {
    mWasHidden = false;
    DXQ_LOG("info", "window capture proc", "DXQpluginAPI::windowSharingProc",
            "  previos poll   window " + mWindowText + "  was minimized wait for 1sec");
  } else if (captured) {
    picture = frameToPicture(frame->view(), mRecycler);
  }
  // The frame goes back to the engine in every branch, including while the window is hidden.
  if (frame) mEngine->storeFrame(std::move(frame));
  // An empty picture is passed through to scalePicture when nothing was converted.
  return scalePicture(std::move(picture), width, height);
}

}  // namespace DXQ
