/*
 * Keeps one process-wide set of monitor tables behind a single mutex. replace rebuilds them from a
 * monitor list, numbering monitors from 1 in list order and naming each DISPLAYn. The lookups map
 * a name to its rectangle or number, and a device to its name. They answer nullopt, 0 or an empty
 * string when nothing matches. The capture size is stored under the same lock.
 */
#include "MonitorTables.h"

namespace DXQ {

MonitorTables& MonitorTables::instance() {
  // A function-local static is built on first use, and the language makes that construction
  // thread-safe.
  static MonitorTables tables;
  return tables;
}

std::vector<std::string> MonitorTables::replace(const std::vector<MonitorDescription>& monitors) {
  std::lock_guard<std::mutex> lock(mMutex);
  // All four tables together, so a rearranged layout never mixes with the old one.
  mNames.clear();
  mRects.clear();
  mNumbers.clear();
  mDevices.clear();
  for (const MonitorDescription& monitor : monitors) {
    const int number = static_cast<int>(mNames.size()) + 1;
    const std::string name = "DISPLAY" + std::to_string(number);
    mNames.push_back(name);
    mRects[name] = monitor.rect;
    mNumbers[name] = number;
    // When two monitors report the same device, emplace keeps the first name.
    mDevices.emplace(monitor.device, name);
  }
  return mNames;
}

std::vector<std::string> MonitorTables::names() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mNames;
}

std::optional<RECT> MonitorTables::rect(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mRects.find(name);
  if (found == mRects.end()) return std::nullopt;
  return found->second;
}

std::string MonitorTables::nameOfDevice(const std::string& device) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mDevices.find(device);
  return found == mDevices.end() ? std::string() : found->second;
}

int MonitorTables::number(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mNumbers.find(name);
  return found == mNumbers.end() ? 0 : found->second;
}

void MonitorTables::setCaptureSize(int32_t width, int32_t height) {
  // Non-positive sizes are ignored, so the last valid size stays.
  if (width <= 0 || height <= 0) return;
  std::lock_guard<std::mutex> lock(mMutex);
  mCaptureSize = Size{width, height};
}

MonitorTables::Size MonitorTables::captureSize() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCaptureSize;
}

}  // namespace DXQ
