#pragma once

#include "CaptureTypes.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace DXQ {

// The process-wide monitor tables that every capturer shares: the names "DISPLAY1", "DISPLAY2",
// ... in the display system's order with their rectangles and 1-based numbers, the name each
// device was given, and the capture size of every monitor picture.
//
// Thread: any. The tables are replaced together under one lock, and every look-up takes that
// lock, so any thread may list or look up while another lists. Unknown names never throw.
class MonitorTables {
 public:
  // Capture size until the first setCaptureSize.
  static constexpr int32_t kDefaultCaptureWidth = 1920;
  static constexpr int32_t kDefaultCaptureHeight = 1080;

  struct Size {
    int32_t width = 0;
    int32_t height = 0;
  };

  // The one instance of the process; lives until the process ends.
  static MonitorTables& instance();

  // Replaces every table with `monitors`, named in their order, and answers the names.
  std::vector<std::string> replace(const std::vector<MonitorDescription>& monitors);
  std::vector<std::string> names() const;
  // Nothing for an unknown name.
  std::optional<RECT> rect(const std::string& name) const;
  // The monitor name listed for a device name; "" when none.
  std::string nameOfDevice(const std::string& device) const;
  // 0 for an unknown name.
  int number(const std::string& name) const;
  // A size with either side 0 or below is ignored.
  void setCaptureSize(int32_t width, int32_t height);
  Size captureSize() const;

 private:
  mutable std::mutex mMutex;
  std::vector<std::string> mNames;                 // guarded by mMutex
  std::map<std::string, RECT> mRects;              // guarded by mMutex
  std::map<std::string, int> mNumbers;             // guarded by mMutex
  std::map<std::string, std::string> mDevices;     // device name -> monitor name; guarded by mMutex
  Size mCaptureSize{kDefaultCaptureWidth, kDefaultCaptureHeight};  // guarded by mMutex
};

}  // namespace DXQ
