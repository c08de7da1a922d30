/*
 * Records the composition and taskbar state, then turns composition off and the taskbar state to
 * 0. restore later puts back what switchOff recorded, so switchOff must run first.
 */
#include "BarDesktopSettings.h"

#include "WQFLog.h"

namespace DXQ {

BarDesktopSettings::BarDesktopSettings(std::unique_ptr<DesktopSettings> settings) : mSettings(std::move(settings)) {}

void BarDesktopSettings::switchOff() {
  mCompositionWasOn = mSettings->isCompositionEnabled();
  mTaskbarState = mSettings->getTaskbarState();
  if (mCompositionWasOn) {
    DXQ_LOG("info", "WinDesktopCapturer", "DXQ::WinDesktopCapturer::startSharingWindow", " Disabling aero theame");
    // A failure is only logged. mCompositionWasOn stays true, so restore still re-enables
    // composition.
    if (enableComposition(false) != 0) {
      DXQ_LOG("info", "WinDesktopCapturer", "DXQ::WinDesktopCapturer::startSharingWindow",
              " Disabling aero theame failed may be os is win8");
    }
  }
  // A recorded state of 0 is left alone. setTaskbarAutoHide(false) writes 0.
  if (mTaskbarState != 0) setTaskbarAutoHide(false);
}

void BarDesktopSettings::restore() {
  if (mCompositionWasOn) enableComposition(true);
  if (mTaskbarState != 0) {
    // Back to what was found, not to a fixed state.
    mSettings->setTaskbarState(mTaskbarState);
    // Zeroed so a second restore does not write the taskbar state again. mCompositionWasOn is not
    // cleared.
    mTaskbarState = 0;
  }
}

int32_t BarDesktopSettings::enableComposition(bool enable) {
  const int32_t status = mSettings->enableComposition(enable);
  // Only negative statuses are logged here as errors.
  if (status < 0) {
    DXQ_LOG("error", "WINCAP", "DXQ::WinDesktopCapturer::EnableDWMComposition",
            "Failed to get the enable/disable composition export");
  }
  return status;
}

// Writes 3 to turn auto-hide on and 0 to turn it off.
void BarDesktopSettings::setTaskbarAutoHide(bool autoHide) { mSettings->setTaskbarState(autoHide ? 3u : 0u); }

uint32_t BarDesktopSettings::taskbarState() { return mSettings->getTaskbarState(); }

}  // namespace DXQ
