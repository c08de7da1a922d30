#pragma once

#include "Picture.h"

#include <string>
#include <vector>

namespace DXQ {

// A source of monitor pictures: lists the monitors, selects one, captures it.
class DesktopCapturer {
 public:
  virtual ~DesktopCapturer() = default;
  virtual std::vector<std::string> listMonitors() = 0;
  [[nodiscard]] virtual Picture captureMonitor() = 0;
  // Stores the name; a derived capturer answers whether the monitor could be selected.
  virtual bool selectMonitor(const std::string& name) {
    mSelectedMonitor = name;
    return true;
  }

 protected:
  std::string mSelectedMonitor;
};

}  // namespace DXQ
