#pragma once

#include <cstdint>
#include <memory>

namespace DXQ {

// The desktop settings the sharing bar switches off while it is up: desktop composition and the
// taskbar's auto-hide. Taskbar states: 0 neither auto-hide nor always-on-top, 1 auto-hide, 2
// always-on-top, 3 both.
//
// Thread: any; one bar at a time uses it.
class DesktopSettings {
 public:
  virtual ~DesktopSettings() = default;
  virtual bool isCompositionEnabled() = 0;
  // 0, or a negative status when composition cannot be switched.
  virtual int32_t enableComposition(bool enable) = 0;
  virtual uint32_t getTaskbarState() = 0;
  virtual void setTaskbarState(uint32_t state) = 0;
};

// The desktop's own settings. On Linux there is neither to switch: composition reports off, the
// taskbar 0, and nothing is changed.
std::unique_ptr<DesktopSettings> makeDesktopSettings();

}  // namespace DXQ
