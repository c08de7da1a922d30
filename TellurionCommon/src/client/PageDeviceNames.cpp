/*
 * Builds page-facing copies of device maps under the same ids: one cuts an "(id)" suffix from each
 * name, the other replaces every name with "Monitor N".
 */
#include "PageDeviceNames.h"

#include <string>

namespace PageDeviceNames {

IAVCCallbackDispatch::DeviceMap shownDevices(const IAVCCallbackDispatch::DeviceMap& devices) {
  IAVCCallbackDispatch::DeviceMap shown;
  for (const auto& [id, name] : devices) {
    // For id "7" and name "Cam (7) HD", the cut lands at 4 and the name becomes "Cam ", keeping
    // the space and dropping everything after it; a name without "(7)" passes unchanged.
    const std::string::size_type cut = name.find("(" + id + ")");
    shown.emplace(id, cut == std::string::npos ? name : name.substr(0, cut));
  }
  return shown;
}

IAVCCallbackDispatch::DeviceMap numberedMonitors(const IAVCCallbackDispatch::DeviceMap& monitors) {
  IAVCCallbackDispatch::DeviceMap shown;
  int number = 0;
  // Numbers follow the map's iteration order and start at 1.
  for (const auto& entry : monitors) shown.emplace(entry.first, "Monitor " + std::to_string(++number));
  return shown;
}

}  // namespace PageDeviceNames
