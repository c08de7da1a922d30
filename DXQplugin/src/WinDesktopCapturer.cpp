#include "WinDesktopCapturer.h"

#include "CaptureWindowsManager.h"
#include "FrameTools.h"
#include "PictureRecycler.h"
#include "WindowSource.h"
#include "WQFLog.h"

#include <FreeImage.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace DXQ {
namespace {

// The process-wide monitor tables: one share of one monitor at a time, whichever capturer asks.
struct MonitorTables {
  std::mutex mutex;
  std::vector<std::string> names;          // guarded by mutex
  std::map<std::string, RECT> rects;       // guarded by mutex
  std::map<std::string, int> numbers;      // guarded by mutex
  std::map<std::string, std::string> devices;  // device name -> monitor name; guarded by mutex
  int32_t captureWidth = WinDesktopCapturer::kDefaultCaptureWidth;    // guarded by mutex
  int32_t captureHeight = WinDesktopCapturer::kDefaultCaptureHeight;  // guarded by mutex
};

MonitorTables& tables() {
  static MonitorTables instance;
  return instance;
}

void logInfo(const std::string& message, const char* function, const char* source, int line) {
  WQFLog::instance().writeLogLine(message, function, "info", source, __FILE__, line);
}

std::string geometry(const RECT& r) {
  return "x :" + std::to_string(r.left) + " y :" + std::to_string(r.top) + " width:" + std::to_string(r.width()) +
         " height :" + std::to_string(r.height());
}

// Pixels the two rectangles share; 0 when apart.
int64_t overlap(const RECT& a, const RECT& b) {
  const int64_t width = std::min(a.right, b.right) - std::max(a.left, b.left);
  const int64_t height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return width > 0 && height > 0 ? width * height : 0;
}

// Squared distance between the rectangles' nearest points.
int64_t distance(const RECT& a, const RECT& b) {
  const int64_t dx = std::max<int64_t>({0, int64_t{b.left} - a.right, int64_t{a.left} - b.right});
  const int64_t dy = std::max<int64_t>({0, int64_t{b.top} - a.bottom, int64_t{a.top} - b.bottom});
  return dx * dx + dy * dy;
}

// The monitor with the largest share of the window, else the nearest one; the first on a tie.
const MonitorDescription* nearestMonitor(const RECT& window, const std::vector<MonitorDescription>& monitors) {
  const MonitorDescription* best = nullptr;
  for (const MonitorDescription& monitor : monitors) {
    if (!best) {
      best = &monitor;
      continue;
    }
    const int64_t shared = overlap(window, monitor.rect);
    const int64_t bestShared = overlap(window, best->rect);
    if (shared > bestShared ||
        (shared == 0 && bestShared == 0 && distance(window, monitor.rect) < distance(window, best->rect))) {
      best = &monitor;
    }
  }
  return best;
}

}  // namespace

WinDesktopCapturer::WinDesktopCapturer() : WinDesktopCapturer(&makeX11ScreenSource) {}

WinDesktopCapturer::WinDesktopCapturer(SourceFactory factory)
    : mFactory(std::move(factory)), mRecycler(std::make_shared<PictureRecycler>()) {
  logInfo(" in constructor", "DXQ::WinDesktopCapturer::WinDesktopCapturer", "Windesktopcaptur", __LINE__);
}

WinDesktopCapturer::~WinDesktopCapturer() {
  logInfo(" in destructor", "DXQ::WinDesktopCapturer::~WinDesktopCapturer", "Windesktopcaptur", __LINE__);
}

std::vector<std::string> WinDesktopCapturer::listMonitors() {
  if (!mListingSource) mListingSource = mFactory();
  const std::vector<MonitorDescription> found = mListingSource->monitors();
  MonitorTables& t = tables();
  std::lock_guard<std::mutex> lock(t.mutex);
  // All four tables together, so a rearranged layout never mixes with the old one.
  t.names.clear();
  t.rects.clear();
  t.numbers.clear();
  t.devices.clear();
  for (const MonitorDescription& monitor : found) {
    const int number = static_cast<int>(t.names.size()) + 1;
    const std::string name = "DISPLAY" + std::to_string(number);
    t.names.push_back(name);
    t.rects[name] = monitor.rect;
    logInfo(" MonitorEnumProc screen " + monitor.device + "  with  " + geometry(monitor.rect), "MonitorEnumProc",
            "windesktopcapture", __LINE__);
    t.numbers[name] = number;
    t.devices.emplace(monitor.device, name);
  }
  return t.names;
}

bool WinDesktopCapturer::selectMonitor(const std::string& name) {
  DesktopCapturer::selectMonitor(name);
  mEngine.reset();
  const std::optional<RECT> rect = getMonitorRect(name);
  if (!rect) return false;
  logInfo(" creating capture manager with  " + geometry(*rect), "DXQ::WinDesktopCapturer::selectMonitor",
          "windesktopcapture", __LINE__);
  mEngine = std::make_unique<CaptureWindowsManager>(rect->left, rect->top, rect->right, rect->bottom, mFactory());
  mSelectedScreen = name;
  logInfo(" screen  " + name + "  selected for sharing ", "DXQ::WinDesktopCapturer::selectScreenForCapture",
          "WinDesktopCapturer", __LINE__);
  return true;
}

Picture WinDesktopCapturer::captureMonitor() {
  if (!mEngine) return nullptr;
  std::unique_ptr<CaptureFrame> frame;
  if (mEngine->Capture(frame) != 0 || !frame) return nullptr;
  Picture picture = frameToPicture(*frame, mRecycler);
  mEngine->storeFrame(std::move(frame));
  if (!picture) return picture;
  int32_t width = 0;
  int32_t height = 0;
  {
    std::lock_guard<std::mutex> lock(tables().mutex);
    width = tables().captureWidth;
    height = tables().captureHeight;
  }
  return scalePicture(std::move(picture), width, height);
}

std::string WinDesktopCapturer::getScreenOfWindow(uint64_t window) {
  mSelectedScreen.clear();
  const std::optional<WindowFacts> facts = window == 0 ? std::nullopt : makeX11WindowSource()->describe(window);
  if (!facts) return mSelectedScreen;
  if (!mListingSource) mListingSource = mFactory();
  const std::vector<MonitorDescription> monitors = mListingSource->monitors();
  if (const MonitorDescription* monitor = nearestMonitor(facts->rect, monitors)) {
    mSelectedScreen = getScreenOfDevice(monitor->device);
  }
  return mSelectedScreen;
}

void WinDesktopCapturer::bringWindowToFront(uint64_t window) {
  if (window != 0) makeX11WindowSource()->bringToFront(window);
}

std::optional<RECT> WinDesktopCapturer::getMonitorRect(const std::string& name) {
  std::lock_guard<std::mutex> lock(tables().mutex);
  const auto found = tables().rects.find(name);
  if (found == tables().rects.end()) return std::nullopt;
  return found->second;
}

std::string WinDesktopCapturer::getScreenOfDevice(const std::string& device) {
  std::lock_guard<std::mutex> lock(tables().mutex);
  const auto found = tables().devices.find(device);
  return found == tables().devices.end() ? std::string() : found->second;
}

void WinDesktopCapturer::applyCaptureSize(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  std::lock_guard<std::mutex> lock(tables().mutex);
  tables().captureWidth = width;
  tables().captureHeight = height;
}

}  // namespace DXQ
