#pragma once

#include "DesktopSettings.h"

#include <cstdint>
#include <memory>

namespace DXQ {

// The desktop settings that a sharing bar switches off while it is up (composition, taskbar
// auto-hide), with what it found, so that its stop puts back that and not a fixed state.
//
// Thread: any. Not locked itself: switchOff and restore run under the bar's lock
// (SharingBarThread), so each bar saves once and restores once.
class BarDesktopSettings {
 public:
  explicit BarDesktopSettings(std::unique_ptr<DesktopSettings> settings);

  // Notes whether composition is on and the taskbar's state, then switches off what is on.
  void switchOff();
  // Puts back what switchOff found.
  void restore();

  // 0, or the negative status of a failed switch (logged).
  int32_t enableComposition(bool enable);
  // 3 (auto-hide and always-on-top) for true, 0 for false.
  void setTaskbarAutoHide(bool autoHide);
  uint32_t taskbarState();

 private:
  const std::unique_ptr<DesktopSettings> mSettings;
  bool mCompositionWasOn = false;
  uint32_t mTaskbarState = 0;  // 0 once restored
};

}  // namespace DXQ
