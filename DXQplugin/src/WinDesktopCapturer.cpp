#include "WinDesktopCapturer.h"

#include "CaptureWindowsManager.h"
#include "FrameTools.h"
#include "LogRedaction.h"
#include "MonitorGeometry.h"
#include "PictureRecycler.h"
#include "SharingBar.h"
#include "WindowSource.h"
#include "WQFLog.h"

#include <FreeImage.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <sstream>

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

// What the sharing bar shows and whom it tells: one bar per process, kept across bars.
struct SharingBarGlobals {
  std::mutex mutex;
  SharingBarLayout::State state;                   // guarded by mutex
  std::weak_ptr<SharingEventsCallback> callback;   // guarded by mutex
};

SharingBarGlobals& barGlobals() {
  static SharingBarGlobals instance;
  return instance;
}

// The monitor rectangles of a fresh listing, for the frame; the tables' order is the listing's.
MonitorRects monitorRectsOf(const WinDesktopCapturer::SourceFactory& factory) {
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
      mSettings(std::move(settings)),
      mIndicator(createSharingIndicator(monitorRectsOf(mFactory))) {
  DXQ_LOG("info", "Windesktopcaptur", "DXQ::WinDesktopCapturer::WinDesktopCapturer", " in constructor");
}

WinDesktopCapturer::~WinDesktopCapturer() {
  DXQ_LOG("info", "Windesktopcaptur", "DXQ::WinDesktopCapturer::~WinDesktopCapturer", " in destructor");
  // The bar thread uses this capturer until it ends: close it and wait, however long it takes.
  std::unique_lock<std::mutex> lock(mBarMutex);
  if (mBar) mBar->post([bar = mBar.get()] { bar->close(); });
  if (mBarThread.joinable()) {
    std::thread thread = std::move(mBarThread);
    lock.unlock();
    thread.join();
  }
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
    DXQ_LOG("info", "windesktopcapture", "MonitorEnumProc",
            " MonitorEnumProc screen " + monitor.device + "  with  " + geometry(monitor.rect));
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
  DXQ_LOG("info", "windesktopcapture", "DXQ::WinDesktopCapturer::selectMonitor",
          " creating capture manager with  " + geometry(*rect));
  mEngine = std::make_unique<CaptureWindowsManager>(rect->left, rect->top, rect->right, rect->bottom, mFactory());
  mSelectedScreen = name;
  DXQ_LOG("info", "WinDesktopCapturer", "DXQ::WinDesktopCapturer::selectScreenForCapture",
          " screen  " + LogRedaction::shownText(name) + "  selected for sharing ");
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

int WinDesktopCapturer::getMonitorNumber(const std::string& name) {
  std::lock_guard<std::mutex> lock(tables().mutex);
  const auto found = tables().numbers.find(name);
  return found == tables().numbers.end() ? 0 : found->second;
}

void WinDesktopCapturer::setPluginPath(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mBarMutex);
  mImageFolder = folder;
}

void WinDesktopCapturer::setWindowListSource(WindowListSource source) {
  std::lock_guard<std::mutex> lock(mBarMutex);
  mWindowList = std::move(source);
}

void WinDesktopCapturer::setSharingCallback(std::weak_ptr<SharingEventsCallback> callback) {
  std::lock_guard<std::mutex> lock(barGlobals().mutex);
  barGlobals().callback = std::move(callback);
}

std::shared_ptr<SharingEventsCallback> WinDesktopCapturer::sharingCallback() {
  std::lock_guard<std::mutex> lock(barGlobals().mutex);
  return barGlobals().callback.lock();
}

bool WinDesktopCapturer::startSharingWindow(bool showFrame, const std::string& key) {
  const std::optional<RECT> rect = getMonitorRect(mSelectedScreen);
  if (!rect) return false;
  DXQ_LOG("info", "WinDesktopCapturer", "DXQ::WinDesktopCapturer::startSharingWindow", "Staring sharing bar thread");
  const int frameMonitor = getMonitorNumber(mSelectedScreen);
  std::unique_lock<std::mutex> lock(mBarMutex);
  if (mBarActive) {
    // Re-targeting: the running bar keeps its thread, and composition and taskbar stay as they are.
    if (showFrame) {
      mIndicator->postShow(frameMonitor);
    } else {
      mIndicator->postHide();
    }
    if (mBar) mBar->post([bar = mBar.get(), key] { bar->selectItemOnCombo(key); });
    return true;
  }
  // A bar that ended by itself (or whose stop gave up waiting) is collected before the next one.
  joinBar(lock);
  mCompositionWasOn = mSettings->isCompositionEnabled();
  mTaskbarState = mSettings->getTaskbarState();
  if (mCompositionWasOn) {
    DXQ_LOG("info", "WinDesktopCapturer", "DXQ::WinDesktopCapturer::startSharingWindow", " Disabling aero theame");
    if (EnableDWMComposition(false) != 0) {
      DXQ_LOG("info", "WinDesktopCapturer", "DXQ::WinDesktopCapturer::startSharingWindow",
              " Disabling aero theame failed may be os is win8");
    }
  }
  if (mTaskbarState != 0) setTaskbarAutoHide(false);

  SharingBar::EntrySource monitors = [] {
    std::vector<SharingBar::Entry> entries;
    std::lock_guard<std::mutex> tablesLock(tables().mutex);
    for (const std::string& name : tables().names) entries.push_back(SharingBar::Entry{name, name});
    return entries;
  };
  SharingBar::EntrySource windows = [source = mWindowList] {
    std::vector<SharingBar::Entry> entries;
    if (!source) return entries;
    for (WindowEntry& entry : source()) entries.push_back(SharingBar::Entry{std::move(entry.title), std::move(entry.key)});
    return entries;
  };
  mBar = std::make_unique<SharingBar>(*mIndicator, std::move(monitors), std::move(windows));
  SharingBar::Setup setup;
  setup.monitor = *rect;
  setup.imageFolder = mImageFolder;
  setup.showFrame = showFrame;
  setup.frameMonitor = frameMonitor;
  setup.comboKey = key;
  std::promise<void> ended;
  mBarEnded = ended.get_future();
  mBarActive = true;
  mBarThread = std::thread([this, bar = mBar.get(), setup, done = std::move(ended)]() mutable {
    const bool ran = bar->run(setup);
    {
      std::lock_guard<std::mutex> threadLock(mBarMutex);
      // A bar that could not be made stays "active" until stopSharingWindow restores the desktop.
      if (ran) mBarActive = false;
    }
    done.set_value();
  });
  return true;
}

void WinDesktopCapturer::joinBar(std::unique_lock<std::mutex>& lock) {
  if (!mBarThread.joinable()) {
    mBar.reset();
    return;
  }
  std::thread thread = std::move(mBarThread);
  std::future<void> ended = std::move(mBarEnded);
  std::unique_ptr<SharingBar> bar = std::move(mBar);
  lock.unlock();
  // The bar thread ends at once after the close unless a callback of it is still running.
  if (ended.valid() && ended.wait_for(kBarStopLimit) != std::future_status::ready) {
    DXQ_LOG("error", "win", "DXQ::WinDesktopCapturer::stopSharingWindow",
            "Sharing bar thread still busy; joined later");
    lock.lock();
    // Handed back, to be joined by the next start or the destructor.
    mBarThread = std::move(thread);
    mBarEnded = std::move(ended);
    mBar = std::move(bar);
    return;
  }
  thread.join();
  bar.reset();
  lock.lock();
}

void WinDesktopCapturer::stopSharingWindow() {
  std::unique_lock<std::mutex> lock(mBarMutex);
  if (!mBarActive) return;
  if (mCompositionWasOn) EnableDWMComposition(true);
  if (mTaskbarState != 0) {
    // Back to what was found, not to a fixed state.
    mSettings->setTaskbarState(mTaskbarState);
    mTaskbarState = 0;
  }
  std::ostringstream handle;
  handle << std::hex << (mBar ? mBar->window() : 0);
  DXQ_LOG("info", "win", "DXQ::WinDesktopCapturer::stopSharingWindow",
          "Stopping sharing bar thread windows id " + handle.str());
  mBarActive = false;
  if (mBar) mBar->post([bar = mBar.get()] { bar->close(); });
  // From a callback on the bar thread the close runs as soon as the callback returns; waiting
  // here would wait for ourselves.
  if (mBarThread.get_id() == std::this_thread::get_id()) return;
  joinBar(lock);
}

bool WinDesktopCapturer::postToBar(std::function<void(SharingBar&)> task) const {
  std::lock_guard<std::mutex> lock(mBarMutex);
  if (!mBarActive || !mBar) return false;
  return mBar->post([bar = mBar.get(), task = std::move(task)] { task(*bar); });
}

void WinDesktopCapturer::moveSharingWindow(const RECT& rect) {
  if (!postToBar([rect](SharingBar& bar) { bar.move(rect); })) return;
  DXQ_LOG("info", "WinDesktopCapturer", "DXQ::WinDesktopCapturer::moveSharingWindow",
          " monitor selction changes " + mSelectedScreen);
}

void WinDesktopCapturer::refreshAppSelectionCombo() {
  postToBar([](SharingBar& bar) { bar.refreshCombo(); });
}

void WinDesktopCapturer::selectItemOnCombo(const std::string& key) {
  postToBar([key](SharingBar& bar) { bar.selectItemOnCombo(key); });
}

bool WinDesktopCapturer::hasSharingBar() const {
  std::lock_guard<std::mutex> lock(mBarMutex);
  return mBarActive;
}

uint64_t WinDesktopCapturer::sharingBarWindow() const {
  std::lock_guard<std::mutex> lock(mBarMutex);
  return mBarActive && mBar ? mBar->window() : 0;
}

std::vector<std::string> WinDesktopCapturer::comboKeys() const {
  auto answer = std::make_shared<std::promise<std::vector<std::string>>>();
  std::future<std::vector<std::string>> keys = answer->get_future();
  if (!postToBar([answer](SharingBar& bar) { answer->set_value(bar.comboKeys()); })) return {};
  // A dropped task (the bar ended meanwhile) breaks the promise.
  try {
    return keys.get();
  } catch (const std::future_error&) {
    return {};
  }
}

std::optional<std::string> WinDesktopCapturer::comboSelection() const {
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  std::future<std::optional<std::string>> selection = answer->get_future();
  if (!postToBar([answer](SharingBar& bar) { answer->set_value(bar.comboSelection()); })) return std::nullopt;
  try {
    return selection.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

int32_t WinDesktopCapturer::EnableDWMComposition(bool enable) {
  const int32_t status = mSettings->enableComposition(enable);
  if (status < 0) {
    DXQ_LOG("error", "WINCAP", "DXQ::WinDesktopCapturer::EnableDWMComposition",
            "Failed to get the enable/disable composition export");
  }
  return status;
}

void WinDesktopCapturer::setButtonState(bool video, bool on) {
  {
    std::lock_guard<std::mutex> lock(barGlobals().mutex);
    (video ? barGlobals().state.videoOn : barGlobals().state.audioOn) = on;
  }
  postToBar([](SharingBar& bar) { bar.repaint(); });
}

void WinDesktopCapturer::setVideoOn() { setButtonState(true, true); }
void WinDesktopCapturer::setVideoOff() { setButtonState(true, false); }
void WinDesktopCapturer::setAudioOn() { setButtonState(false, true); }
void WinDesktopCapturer::setAudioOff() { setButtonState(false, false); }

void WinDesktopCapturer::setSharingBarState(bool audio, bool video, bool avCall, bool videoDisabled) {
  std::lock_guard<std::mutex> lock(barGlobals().mutex);
  barGlobals().state = SharingBarLayout::State{video, audio, avCall, videoDisabled};
}

SharingBarLayout::State WinDesktopCapturer::sharingBarState() {
  std::lock_guard<std::mutex> lock(barGlobals().mutex);
  return barGlobals().state;
}

bool WinDesktopCapturer::toggleSharingBarVideo() {
  std::lock_guard<std::mutex> lock(barGlobals().mutex);
  barGlobals().state.videoOn = !barGlobals().state.videoOn;
  return barGlobals().state.videoOn;
}

bool WinDesktopCapturer::toggleSharingBarAudio() {
  std::lock_guard<std::mutex> lock(barGlobals().mutex);
  barGlobals().state.audioOn = !barGlobals().state.audioOn;
  return barGlobals().state.audioOn;
}

void WinDesktopCapturer::setTaskbarAutoHide(bool autoHide) { mSettings->setTaskbarState(autoHide ? 3u : 0u); }

uint32_t WinDesktopCapturer::getTaskbarState() { return mSettings->getTaskbarState(); }

}  // namespace DXQ
