#include "WinDesktopCapturer.h"

#include "CaptureWindowsManager.h"
#include "WQFLog.h"

#include <FreeImage.h>

#include <cstring>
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

// BGRX rows top-down into FreeImage's BGR rows bottom-up.
Picture toPicture(const CaptureFrame& frame) {
  Picture picture(FreeImage_Allocate(frame.width, frame.height, 24));
  if (!picture) return picture;
  for (int32_t y = 0; y < frame.height; ++y) {
    const uint8_t* in = frame.row(y);
    BYTE* out = FreeImage_GetScanLine(picture.get(), frame.height - 1 - y);
    // Four bytes a pixel, each write overlapping the next pixel's first byte: one move instead
    // of three. The row's last pixel is copied bytewise so no write passes the row's end.
    for (int32_t x = 0; x + 1 < frame.width; ++x, in += 4, out += 3) std::memcpy(out, in, 4);
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
  }
  return picture;
}

}  // namespace

void PictureDeleter::operator()(FIBITMAP* picture) const { FreeImage_Unload(picture); }

WinDesktopCapturer::WinDesktopCapturer() : WinDesktopCapturer(&makeX11ScreenSource) {}

WinDesktopCapturer::WinDesktopCapturer(SourceFactory factory) : mFactory(std::move(factory)) {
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
  Picture picture = toPicture(*frame);
  mEngine->storeFrame(std::move(frame));
  if (!picture) return picture;
  int32_t width = 0;
  int32_t height = 0;
  {
    std::lock_guard<std::mutex> lock(tables().mutex);
    width = tables().captureWidth;
    height = tables().captureHeight;
  }
  if (static_cast<int32_t>(FreeImage_GetWidth(picture.get())) == width &&
      static_cast<int32_t>(FreeImage_GetHeight(picture.get())) == height) {
    // At scale 1 the filter reproduces its input; skipping it spares a whole pass per frame.
    return picture;
  }
  return Picture(FreeImage_Rescale(picture.get(), width, height, FILTER_CATMULLROM));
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
