#include "WindowFrameSource.h"

#include "FrameTools.h"
#include "WinWindowCapturer.h"

namespace DXQ {

Picture WindowFrameSource::capture(int32_t width, int32_t height) {
  // The capturer converts the window's pixels at their own size before any scaling.
  return scalePicture(WinWindowCapturer().getWindowFrame(), width, height);
}

}  // namespace DXQ
