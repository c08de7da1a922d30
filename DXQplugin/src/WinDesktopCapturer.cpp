/*
 * Captures a selected monitor and drives the on-screen sharing bar. Monitor names, rectangles and
 * the capture size live in the process-wide MonitorTables: listMonitors refills them, and
 * selectMonitor, startSharingWindow and captureMonitor read them. selectMonitor must succeed
 * before captureMonitor returns pictures. Work for the bar goes through mBar: post hands it a task
 * without waiting, and call waits for a task whose result is copied back.
 */
#include "WinDesktopCapturer.h"

#include "CaptureWindowsManager.h"
#include "FrameTools.h"
#include "MonitorGeometry.h"
#include "PictureRecycler.h"
#include "SharingBar.h"
#include "SharingBarGlobals.h"
#include "WindowSource.h"
#include "WQFLog.h"

#include <FreeImage.h>


namespace DXQ {
namespace {

// The monitor rectangles of a fresh listing, for the frame; the tables' order is the listing's.
MonitorRects monitorRectsOf(const WinDesktopCapturer::SourceFactory& factory) {
  // The factory is copied into the returned function, and each call makes a new source for a fresh
  // listing; a null source gives no rectangles.
  return [factory] {
    std::vector<RECT> rects;
    if (std::unique_ptr<ScreenSource> source = factory()) {
      for (const MonitorDescription& monitor : source->monitors()) rects.push_back(monitor.rect);
    }
    return rects;
  };
}

std::string geometry(const RECT& r) {
  return "x :" + std::to_string(r.left) + " y :" + std::to_string(r.top) + " width:" + std::to_string(r.width()) +
         " height :" + std::to_string(r.height());
}

}  // namespace

WinDesktopCapturer::WinDesktopCapturer() : WinDesktopCapturer(&makeX11ScreenSource) {}

WinDesktopCapturer::WinDesktopCapturer(SourceFactory factory)
    : WinDesktopCapturer(std::move(factory), makeDesktopSettings()) {}

WinDesktopCapturer::WinDesktopCapturer(SourceFactory factory, std::unique_ptr<DesktopSettings> settings)
    : mFactory(std::move(factory)),
      mRecycler(std::make_shared<PictureRecycler>()),
      mDesktop(std::move(settings)),
      mIndicator(createSharingIndicator(monitorRectsOf(mFactory))),
      mBar(*mIndicator, mDesktop) {
  DXQ_LOG("info", "Windesktopcaptur", "DXQ::WinDesktopCapturer::WinDesktopCapturer", " in constructor");
}

WinDesktopCapturer::~WinDesktopCapturer() {
  DXQ_LOG("info", "Windesktopcaptur", "DXQ::WinDesktopCapturer::~WinDesktopCapturer", " in destructor");
  // mBar, destroyed first, closes the bar and waits for its thread, however long it takes.
}

std::vector<std::string> WinDesktopCapturer::listMonitors() {
  // The listing source is made once and reused by later listings and by getScreenOfWindow.
  if (!mListingSource) mListingSource = mFactory();
  const std::vector<MonitorDescription> found = mListingSource->monitors();
  // Each listing replaces the tables, so names from an earlier listing may no longer resolve.
  const std::vector<std::string> names = MonitorTables::instance().replace(found);
  for (const MonitorDescription& monitor : found) {
    DXQ_LOG("info", "windesktopcapture", "MonitorEnumProc",
            " MonitorEnumProc screen " + monitor.device + "  with  " + geometry(monitor.rect));
  }
  return names;
}

bool WinDesktopCapturer::selectMonitor(const std::string& name) {
  DesktopCapturer::selectMonitor(name);
  // Cleared before the lookup: an unknown name leaves no engine, and captureMonitor then returns
  // null.
  mEngine.reset();
  const std::optional<RECT> rect = getMonitorRect(name);
  if (!rect) return false;
  DXQ_LOG("info", "windesktopcapture", "DXQ::WinDesktopCapturer::selectMonitor",
          " creating capture manager with  " + geometry(*rect));
  // The engine gets its own source from the factory, separate from the listing source, and is
  // given the rectangle's four edges, not its size.
  mEngine = std::make_unique<CaptureWindowsManager>(rect->left, rect->top, rect->right, rect->bottom, mFactory());
  // Set only on success, so a failed selection keeps the previous screen for startSharingWindow.
  mSelectedScreen = name;
  DXQ_LOG("info", "WinDesktopCapturer", "DXQ::WinDesktopCapturer::selectScreenForCapture",
          " screen  " + name + "  selected for sharing ");
  moveSharingWindow(*rect);
  return true;
}

Picture WinDesktopCapturer::captureMonitor() {
  if (!mEngine) return nullptr;
  Picture picture;
  // Converted straight from where the capture put the pixels: one pass over them, no copy.
  if (mEngine->CaptureInPlace([&](FrameView pixels) { picture = frameToPicture(pixels, mRecycler); }) != 0) {
    return nullptr;
  }
  if (!picture) return picture;
  const MonitorTables::Size size = MonitorTables::instance().captureSize();
  // Scaled to the capture size held in the tables (set through applyCaptureSize), which is read
  // again on every frame.
  return scalePicture(std::move(picture), size.width, size.height);
}

std::string WinDesktopCapturer::getScreenOfWindow(uint64_t window) {
  // Cleared first: window 0, a window that cannot be described, or one with no nearest monitor all
  // leave it empty, and the empty name is answered. This also changes which screen
  // startSharingWindow uses.
  mSelectedScreen.clear();
  const std::optional<WindowFacts> facts = window == 0 ? std::nullopt : makeX11WindowSource()->describe(window);
  if (!facts) return mSelectedScreen;
  if (!mListingSource) mListingSource = mFactory();
  const std::vector<MonitorDescription> monitors = mListingSource->monitors();
  if (const MonitorDescription* monitor = nearestMonitor(facts->rect, monitors)) {
    // The monitor's device is mapped back to the name the last listing gave it.
    mSelectedScreen = getScreenOfDevice(monitor->device);
  }
  return mSelectedScreen;
}

void WinDesktopCapturer::bringWindowToFront(uint64_t window) {
  // A window handle of 0 is ignored.
  if (window != 0) makeX11WindowSource()->bringToFront(window);
}

std::optional<RECT> WinDesktopCapturer::getMonitorRect(const std::string& name) {
  return MonitorTables::instance().rect(name);
}

std::string WinDesktopCapturer::getScreenOfDevice(const std::string& device) {
  return MonitorTables::instance().nameOfDevice(device);
}

void WinDesktopCapturer::applyCaptureSize(int32_t width, int32_t height) {
  MonitorTables::instance().setCaptureSize(width, height);
}

void WinDesktopCapturer::setPluginPath(const std::string& folder) { mBar.setImageFolder(folder); }

void WinDesktopCapturer::setWindowListSource(WindowListSource source) { mBar.setWindowListSource(std::move(source)); }

void WinDesktopCapturer::setSharingCallback(std::weak_ptr<SharingEventsCallback> callback) {
  SharingBarGlobals::instance().setCallback(std::move(callback));
}

bool WinDesktopCapturer::startSharingWindow(bool showFrame, const std::string& key,
                                            const std::function<bool()>& stillWanted) {
  // Needs a selected screen that the tables still know; otherwise the bar is not started and false
  // is answered.
  const std::optional<RECT> rect = getMonitorRect(mSelectedScreen);
  if (!rect) return false;
  DXQ_LOG("info", "WinDesktopCapturer", "DXQ::WinDesktopCapturer::startSharingWindow", "Staring sharing bar thread");
  // The bar is placed on that monitor's rectangle and given the monitor's number from the tables.
  return mBar.start(*rect, MonitorTables::instance().number(mSelectedScreen), showFrame, key, stillWanted);
}

bool WinDesktopCapturer::waitUntilSharingWindowShown() const { return mBar.waitUntilShown(); }

void WinDesktopCapturer::stopSharingWindow() { mBar.stop(); }

void WinDesktopCapturer::moveSharingWindow(const RECT& rect) {
  // Logged only when post answers true.
  if (!mBar.post([rect](SharingBar& bar) { bar.move(rect); })) return;
  DXQ_LOG("info", "WinDesktopCapturer", "DXQ::WinDesktopCapturer::moveSharingWindow",
          " monitor selction changes " + mSelectedScreen);
}

void WinDesktopCapturer::refreshAppSelectionCombo() {
  mBar.post([](SharingBar& bar) { bar.refreshCombo(); });
}

void WinDesktopCapturer::selectItemOnCombo(const std::string& key) {
  mBar.post([key](SharingBar& bar) { bar.selectItemOnCombo(key); });
}

std::vector<std::string> WinDesktopCapturer::comboKeys() const {
  // Shared with the task, which may run after a call that gave up on it.
  auto keys = std::make_shared<std::vector<std::string>>();
  // A failed call answers no keys rather than whatever the task may write later.
  if (!mBar.call([keys](SharingBar& bar) { *keys = bar.comboKeys(); })) return {};
  return *keys;
}

std::optional<std::string> WinDesktopCapturer::comboSelection() const {
  auto selection = std::make_shared<std::optional<std::string>>();
  if (!mBar.call([selection](SharingBar& bar) { *selection = bar.comboSelection(); })) return std::nullopt;
  return *selection;
}

int32_t WinDesktopCapturer::EnableDWMComposition(bool enable) { return mDesktop.enableComposition(enable); }

void WinDesktopCapturer::setButtonState(bool video, bool on) {
  // The shared state is updated before the repaint is posted, so the repaint draws the new button
  // state.
  SharingBarGlobals::instance().setButton(video, on);
  mBar.post([](SharingBar& bar) { bar.repaint(); });
}

void WinDesktopCapturer::setVideoOn() { setButtonState(true, true); }
void WinDesktopCapturer::setVideoOff() { setButtonState(true, false); }
void WinDesktopCapturer::setAudioOn() { setButtonState(false, true); }
void WinDesktopCapturer::setAudioOff() { setButtonState(false, false); }

void WinDesktopCapturer::setSharingBarState(bool audio, bool video, bool avCall, bool videoDisabled) {
  // Only the shared state changes here; no repaint is posted.
  SharingBarGlobals::instance().setState(
      SharingBarLayout::State{.videoOn = video, .audioOn = audio, .avCall = avCall, .videoDisabled = videoDisabled});
}

void WinDesktopCapturer::setTaskbarAutoHide(bool autoHide) { mDesktop.setTaskbarAutoHide(autoHide); }

uint32_t WinDesktopCapturer::getTaskbarState() { return mDesktop.taskbarState(); }

}  // namespace DXQ
