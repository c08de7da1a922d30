#include "WindowFrameSource.h"

#include "WinWindowCapturer.h"

namespace DXQ {

Picture WindowFrameSource::capture(int32_t width, int32_t height) {
  // Converted at the window's own size, then scaled once to the size asked for.
  return WinWindowCapturer().getWindowFrame(width, height);
}

}  // namespace DXQ
