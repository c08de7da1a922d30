#include "SharingBarLayout.h"

namespace DXQ {
namespace SharingBarLayout {

const std::array<const char*, kImageCount> kImageFiles = {
    "Video_Normal.bmp",         "Video_Click.bmp", "Microphone_Normal.bmp",         "Microphone_Click.bmp",
    "Stop_Normal.bmp",          "Stop_Click.bmp",  "Microphone_Click_disabled.bmp", "Video_Click_disabled.bmp"};

Point barPosition(const RECT& monitor) {
  // C++ division truncates toward zero, as the position is defined.
  return Point{monitor.left + (monitor.right - monitor.left - kWidth) / 2, monitor.top};
}

Image buttonImage(int id, const State& state, bool pressed) {
  switch (id) {
    case kVideoButton:
      // The buttons exist only in an audio-video call, where both drawing paths agree.
      if (!state.avCall || state.videoDisabled) return Image::VideoDisabled;
      return state.videoOn ? Image::VideoNormal : Image::VideoClick;
    case kMicrophoneButton:
      if (!state.avCall) return Image::MicrophoneDisabled;
      return state.audioOn ? Image::MicrophoneNormal : Image::MicrophoneClick;
    case kStopButton:
      return pressed ? Image::StopClick : Image::StopNormal;
    default:
      return Image::NoPicture;
  }
}

}  // namespace SharingBarLayout
}  // namespace DXQ
