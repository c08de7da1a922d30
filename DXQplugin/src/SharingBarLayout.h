#pragma once

#include "CaptureTypes.h"

#include <array>
#include <cstdint>

namespace DXQ {

// The sharing bar's fixed layout and its picture table: pure values, the same on every display.
namespace SharingBarLayout {

constexpr int32_t kWidth = 400;
constexpr int32_t kHeight = 65;
constexpr int32_t kBorderWidth = 4;
constexpr uint32_t kBorderColour = 0x0075AB;  // RGB(0, 117, 171), as the monitor frame
constexpr uint32_t kBackground = 0x000000;
constexpr uint32_t kComboColour = 0x595959;   // RGB(89, 89, 89)
constexpr uint32_t kLabelBrush = 0xE6E6E6;    // RGB(230, 230, 230)
constexpr uint32_t kTextColour = 0xFFFFFF;

// Control ids. The list and the stop button share 104; clicks and list choices tell them apart.
constexpr int kVideoButton = 101;
constexpr int kMicrophoneButton = 102;
constexpr int kStopButton = 104;
constexpr int kCombo = 104;

// Control rectangles in bar coordinates.
constexpr RECT kVideoRect{.left = 10, .top = 10, .right = 50, .bottom = 50};
constexpr RECT kMicrophoneRect{.left = 60, .top = 10, .right = 100, .bottom = 50};
constexpr RECT kStopRect{.left = 345, .top = 10, .right = 385, .bottom = 50};
constexpr RECT kLabelRect{.left = 23, .top = 19, .right = 83, .bottom = 35};
// The list's field; its pop-up opens below it, at most kComboDropHeight tall with the field.
constexpr RECT kComboRect{.left = 110, .top = 15, .right = 335, .bottom = 37};
constexpr int32_t kComboDropHeight = 700;
constexpr int32_t kComboItemHeight = 18;
// Longest entry texts kept: monitor names, window titles.
constexpr size_t kMaxMonitorText = 199;
constexpr size_t kMaxTitleText = 256;

// The top-left corner of a bar on that monitor: centred, the division truncating toward zero, so
// a monitor narrower than the bar puts it left of the monitor's left edge.
struct Point {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};
Point barPosition(const RECT& monitor);

// The eight pictures, in loading order.
enum class Image : int {
  VideoNormal,
  VideoClick,
  MicrophoneNormal,
  MicrophoneClick,
  StopNormal,
  StopClick,
  MicrophoneDisabled,
  VideoDisabled,
  NoPicture,  // a control without one (X headers make "None" a macro)
};
constexpr size_t kImageCount = 8;
extern const std::array<const char*, kImageCount> kImageFiles;

// What the bar shows; process-wide, kept across bars.
struct State {
  bool videoOn = false;
  bool audioOn = false;
  bool avCall = false;
  bool videoDisabled = false;
};

// The picture of button `id` in that state (`pressed`: the pointer is held down on it).
Image buttonImage(int id, const State& state, bool pressed);

}  // namespace SharingBarLayout
}  // namespace DXQ
