#pragma once

#include "ScreenSource.h"

#include <memory>
#include <optional>
#include <vector>

namespace DXQ {

// A screen of one solid colour with a scripted monitor list and cursor, shared with the test
// through a state object so that it can be changed after the source was handed over.
struct FakeScreenState {
  std::vector<MonitorDescription> monitors;
  RECT screen{.left = 0, .top = 0, .right = 1920, .bottom = 1080};
  uint32_t colour = 0x202020;  // 0xRRGGBB
  std::optional<CursorImage> cursor;
};

class FakeScreenSource : public ScreenSource {
 public:
  explicit FakeScreenSource(std::shared_ptr<FakeScreenState> state) : mState(std::move(state)) {}
  std::vector<MonitorDescription> monitors() override { return mState->monitors; }
  RECT virtualScreen() override { return mState->screen; }
  bool grab(const RECT& area, CaptureFrame& frame) override {
    frame.width = area.width();
    frame.height = area.height();
    frame.stride = frame.width * 4;
    frame.pixels.assign(static_cast<size_t>(frame.stride) * frame.height, 0);
    for (int32_t y = 0; y < frame.height; ++y)
      for (int32_t x = 0; x < frame.width; ++x) {
        uint8_t* p = frame.row(y) + x * 4;
        p[0] = mState->colour & 0xFF;
        p[1] = (mState->colour >> 8) & 0xFF;
        p[2] = (mState->colour >> 16) & 0xFF;
      }
    return true;
  }
  bool grabInPlace(const RECT& area, const std::function<void(FrameView)>& use) override {
    if (!grab(area, mFrame)) return false;
    use(mFrame.view());
    return true;
  }
  std::optional<CursorImage> cursor() override { return mState->cursor; }

 private:
  std::shared_ptr<FakeScreenState> mState;
  CaptureFrame mFrame;
};

}  // namespace DXQ
