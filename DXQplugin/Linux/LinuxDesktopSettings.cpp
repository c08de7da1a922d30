#include "DesktopSettings.h"

namespace DXQ {
namespace {

// An X desktop has no composition switch of the kind the bar turns off, and no taskbar state it
// could set for every panel: report both off and change nothing.
class LinuxDesktopSettings : public DesktopSettings {
 public:
  bool isCompositionEnabled() override { return false; }
  int32_t enableComposition(bool) override { return 0; }
  uint32_t getTaskbarState() override { return 0; }
  void setTaskbarState(uint32_t) override {}
};

}  // namespace

std::unique_ptr<DesktopSettings> makeDesktopSettings() { return std::make_unique<LinuxDesktopSettings>(); }

}  // namespace DXQ
