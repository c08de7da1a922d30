#include "DSControl.h"

#include "DSImage.h"
#include "DSMailbox.h"
#include "DSMonitorEnumeration.h"
#include "DSWindow.h"
#include "TLLogger.h"
#include "ThreadSignalStack.h"

#include <utility>

namespace {
constexpr const char* kCategory = "dscontrol";
constexpr const char* kBarClass = "DSControlID";
constexpr const char* kOverlayClass = "MonitorTextID";
constexpr const char* kOverlayTitle = "Window Text";
constexpr int kOverlayTimerId = 1001;
constexpr int kOverlayShownMs = 3000;
// Position 5 and every later one share the last number image.
constexpr int kLastNumberImage = 5;

// In index order: two states of each button; index 4 also sets the bar's size.
constexpr const char* kImageFiles[6] = {"mic_mute.png",   "mic_mute_clicked.png", "video_mute.png",
                                        "video_mute_clicked.png", "stop_click.png", "stop_clicked.png"};
constexpr size_t kStopImage = 4;
constexpr size_t kStopButton = 2;

const char* boolText(bool value) { return value ? "true" : "false"; }
}  // namespace

// An overlay thread and the way to ask it to close early.
struct DSControl::Overlay {
  std::thread thread;
  std::shared_ptr<DSMailbox> mailbox;  // guarded by DSControl::mMutex; set while its window exists
  std::atomic<bool> done{false};
};

DSControl::DSControl(ButtonCallback microphone, ButtonCallback selfVideo, ButtonCallback stop,
                     const std::string& folder)
    : mResourceFolder(folder),
      mButtonCallbacks{std::move(microphone), std::move(selfVideo), std::move(stop)} {
  TL_INFO_LOG(kCategory, mResourceFolder);
  loadImages();
  queryMonitors();
}

DSControl::~DSControl() {
  TL_INFO_LOG(kCategory, "");
  // The windows are closed without the close step's stop callback: whoever destroys the bar is
  // tearing down the client that the callbacks would call.
  mClosing.store(true);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    DSMessage quit;
    quit.id = kDSQuit;
    if (mBarWindow) mBarWindow->post(quit);
    for (const auto& overlay : mOverlays) {
      if (overlay->mailbox) overlay->mailbox->post(quit);
    }
  }
  std::thread bar;
  {
    // Joined without the lock, which the bar thread takes as it ends.
    std::lock_guard<std::mutex> lock(mStartMutex);
    bar = std::move(mUiThread);
  }
  if (bar.joinable()) bar.join();
  reapOverlays(true);
}

void DSControl::queryMonitors() {
  const bool ok = enumerateDisplayMonitors(
      [this](const DSMonitorRecord& record) { return MonitorEnumProc(this, record); });
  if (!ok) TL_ERROR_LOG(kCategory, "Error querying the monitor information");
}

bool DSControl::MonitorEnumProc(DSControl* control, const DSMonitorRecord& record) {
  TL_DEBUG_LOG(kCategory, "Monitor enumeration data: " << record.handle << ", " << 0 << ", "
                                                       << static_cast<const void*>(&record.monitor) << ", "
                                                       << static_cast<const void*>(control));
  const DSRect& m = record.monitor;
  const DSRect& w = record.work;
  TL_DEBUG_LOG(kCategory, "Monitor rect: " << record.name << " :" << m.left << ", " << m.top << ", " << m.right
                                           << ", " << m.bottom);
  TL_DEBUG_LOG(kCategory, "Work rect: " << record.name << " :" << w.left << ", " << w.top << ", " << w.right
                                        << ", " << w.bottom);
  control->setMonitorCount(control->mMonitorCount + 1);
  if (record.primary) control->setDefaultMonitor(record.name);
  control->mMonitors[record.name] = record.monitor;
  return true;
}

void DSControl::setMonitorCount(int count) {
  TL_DEBUG_LOG(kCategory, "Setting monitor count as : " << count);
  mMonitorCount = count;
}

void DSControl::setDefaultMonitor(const std::string& name) {
  TL_DEBUG_LOG(kCategory, "Setting default monitor chosen as : " << name);
  mDefaultMonitor = name;
}

void DSControl::loadImages() {
  for (size_t i = 0; i < mImages.size(); ++i) {
    // Drawn source-over onto a transparent bar, so they are kept premultiplied like the bar.
    auto image = std::make_shared<DSImage>(DSImage::load(mResourceFolder + kImageFiles[i]));
    image->premultiply();
    mImages[i] = std::move(image);
  }
}

DSControl::Resolution DSControl::resolveMonitor(const std::string& name, std::string& resolved,
                                                DSRect& rect) const {
  Resolution result = Resolution::Exact;
  auto found = mMonitors.find(name);
  if (found == mMonitors.end()) {
    result = Resolution::Primary;
    found = mMonitors.find(mDefaultMonitor);
    if (found == mMonitors.end()) return Resolution::None;
  }
  resolved = found->first;
  rect = found->second;
  return result;
}

void DSControl::startDesktopSharingControl(std::string monitorName) {
  TL_DEBUG_LOG(kCategory, monitorName);
  if (mClosing.load()) return;
  showTextWindow(monitorName);
  mButtonStates.fetch_and(~kStopRequested);

  std::lock_guard<std::mutex> startLock(mStartMutex);
  // The bar that exists stays where it is. This also covers a start from a button callback,
  // which runs on the bar thread: that thread is running, so it never reaches the join below.
  if (mBarRunning.load()) return;
  std::string resolved;
  DSRect rect;
  const Resolution resolution = resolveMonitor(monitorName, resolved, rect);
  if (resolution != Resolution::Exact) {
    TL_ERROR_LOG(kCategory, "Couldn't find the monitor we are looking for, monitor = "
                                << monitorName << " trying to use the first monitor.");
  }
  if (resolution == Resolution::None) {
    TL_ERROR_LOG(kCategory, "We can't find the first monitor itself");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mSelectedMonitor = resolved;
  }
  // An earlier bar thread has ended (it cleared mBarRunning as its last step under this lock);
  // collect it before starting the next one.
  if (mUiThread.joinable()) mUiThread.join();
  mBarRunning.store(true);
  mUiThread = tl::platform::startThread<std::thread>(&DSControl::createUI, this, rect);
}

void DSControl::stopDesktopSharingControl() {
  TL_INFO_LOG(kCategory, "");
  mButtonStates.fetch_or(kStopRequested);
  postToBar(kDSRepaint);
}

void DSControl::toggleMicrophoneState(bool muted) {
  TL_DEBUG_LOG(kCategory, boolText(muted));
  if (muted) {
    mButtonStates.fetch_or(kMicrophoneMuted);
  } else {
    mButtonStates.fetch_and(~kMicrophoneMuted);
  }
  postToBar(kDSRepaint);
}

void DSControl::toggleSelfVideoState(bool muted) {
  TL_DEBUG_LOG(kCategory, boolText(muted));
  if (muted) {
    mButtonStates.fetch_or(kSelfVideoMuted);
  } else {
    mButtonStates.fetch_and(~kSelfVideoMuted);
  }
  postToBar(kDSRepaint);
}

void DSControl::postToBar(int message) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mBarWindow) return;  // no bar window: only the state bits change
  DSMessage posted;
  posted.id = message;
  mBarWindow->post(posted);
}

void DSControl::createUI(DSRect monitorRect) {
  // Whichever way the thread ends, its last step: from here on a start makes a new bar.
  struct EndMark {
    DSControl& control;
    ~EndMark() {
      std::lock_guard<std::mutex> startLock(control.mStartMutex);
      control.mBarRunning.store(false);
    }
  } endMark{*this};
  DSWindow window;
  int error = 0;
  if (!window.connect(error)) {
    TL_ERROR_LOG(kCategory, "Error creating the class for DSControl UI, error = " << error);
    return;
  }
  const int w = mImages[kStopImage]->width();
  const int h = mImages[kStopImage]->height();
  TL_INFO_LOG(kCategory, "height and width of content menu bar - " << h << ", " << 3 * w);
  mBarMonitorRect = monitorRect;
  const int x = monitorRect.left + (monitorRect.right - monitorRect.left - 3 * w) / 2;
  const int y = monitorRect.top;
  if (!window.create(kBarClass, kBarClass, DSRect{x, y, x + 3 * w, y + h}, false)) {
    TL_ERROR_LOG(kCategory, "Error creating the DSControl window");
    return;
  }
  const std::shared_ptr<DSMailbox> mailbox = window.mailbox();
  bool closing = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mBarWindow = mailbox;
    closing = mClosing.load();
  }
  if (!closing) {
    paintBar(window);
    window.show();
    // A stop that came before the window existed had nowhere to post its repaint; without this
    // the bar would stay up for good although sharing has ended.
    if ((mButtonStates.load() & kStopRequested) != 0) {
      DSMessage repaint;
      repaint.id = kDSRepaint;
      mailbox->post(repaint);
    }
    window.run([&](const DSMessage& message) { return desktopSharingWndProc(window, *mailbox, message); });
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mBarWindow.reset();
  }
  // The loop also ends on the destructor's quit or a lost server, with the window still up.
  window.destroy();
}

void DSControl::paintBar(DSWindow& window) {
  const int w = mImages[kStopImage]->width();
  const int h = mImages[kStopImage]->height();
  // The bar stays on the monitor it was created on, even when a later start names another one.
  const DSRect& rect = mBarMonitorRect;
  const int x = rect.left + (rect.right - rect.left - 3 * w) / 2;
  const int y = rect.top;
  DSImage canvas(3 * w, h);
  const uint32_t states = mButtonStates.load();
  for (size_t i = 0; i < 3; ++i) {
    const bool set = (states & (1u << i)) != 0;
    canvas.draw(*mImages[2 * i + (set ? 1 : 0)], static_cast<int>(i) * w, 0, w, h);
  }
  window.update(canvas, x, y);
}

bool DSControl::desktopSharingWndProc(DSWindow& window, DSMailbox& mailbox, const DSMessage& message) {
  // Messages that were still queued for the window when it closed die with it; a second close
  // must not call the stop callback again.
  if (!window.exists() && message.id != kDSDestroy && message.id != kDSQuit) return true;
  switch (message.id) {
    case kDSQuit:
      return false;
    case kDSDestroy: {
      DSMessage quit;
      quit.id = kDSQuit;
      mailbox.post(quit);
      return true;
    }
    case kDSClose: {
      closeBarWindow(window);
      DSMessage destroyed;
      destroyed.id = kDSDestroy;
      mailbox.post(destroyed);
      if (!mClosing.load()) {
        callButton(kStopButton, true);
        // Recorded after the callback: a start that the callback makes finds this bar thread
        // still running and shows no bar, so the stop it cleared is set again, as the bar is.
        stopDesktopSharingControl();
      }
      return true;
    }
    case kDSLButtonUp: {
      const int w = mImages[kStopImage]->width();
      const int h = mImages[kStopImage]->height();
      for (size_t i = 0; i < 3; ++i) {
        const DSRect region{static_cast<int>(i) * w, 0, static_cast<int>(i + 1) * w, h};
        if (!region.contains(message.x, message.y)) continue;
        const uint32_t bit = 1u << i;
        const bool value = (mButtonStates.fetch_xor(bit) & bit) == 0;
        callButton(i, value);
      }
      [[fallthrough]];
    }
    case kDSRepaint: {
      if ((mButtonStates.load() & kStopRequested) != 0) {
        DSMessage close;
        close.id = kDSClose;
        mailbox.post(close);
      } else {
        bool haveMonitor = false;
        {
          std::lock_guard<std::mutex> lock(mMutex);
          haveMonitor = !mSelectedMonitor.empty();
        }
        if (haveMonitor) {
          paintBar(window);
        } else {
          TL_DEBUG_LOG(kCategory, "Selected monitor is empty ");
        }
      }
      return true;
    }
    default:
      return true;
  }
}

void DSControl::closeBarWindow(DSWindow& window) {
  {
    // From here on, posts only change the state bits, as for a bar that is gone.
    std::lock_guard<std::mutex> lock(mMutex);
    mBarWindow.reset();
  }
  // The X server repaints what the window covered by itself; nothing to invalidate.
  window.destroy();
}

void DSControl::callButton(size_t index, bool value) {
  if (mClosing.load() || !mButtonCallbacks[index]) return;
  mButtonCallbacks[index](value);
}

void DSControl::showTextWindow(const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mSelectedMonitor = name;
  }
  reapOverlays(false);
  auto overlay = std::make_shared<Overlay>();
  std::lock_guard<std::mutex> lock(mMutex);
  mOverlays.push_back(overlay);
  overlay->thread = tl::platform::startThread<std::thread>(&DSControl::showTextWindowImpl, this, name, overlay);
}

void DSControl::reapOverlays(bool all) {
  std::list<std::shared_ptr<Overlay>> finished;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto it = mOverlays.begin(); it != mOverlays.end();) {
      if (all || (*it)->done.load()) {
        finished.push_back(std::move(*it));
        it = mOverlays.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& overlay : finished) {
    if (overlay->thread.joinable()) overlay->thread.join();
  }
}

std::string DSControl::getMonitorImageName(const std::string& name) const {
  int position = 0;
  for (const auto& entry : mMonitors) {
    ++position;
    if (entry.first == name) break;
  }
  const int number = position < kLastNumberImage ? position : kLastNumberImage;
  return mResourceFolder + std::to_string(number) + ".png";
}

void DSControl::showTextWindowImpl(std::string name, std::shared_ptr<Overlay> overlay) {
  struct DoneMark {
    Overlay& overlay;
    ~DoneMark() { overlay.done.store(true); }
  } doneMark{*overlay};

  DSWindow window;
  int error = 0;
  if (!window.connect(error)) {
    TL_ERROR_LOG(kCategory, "Couldn't ReigsterClass for Desktop Text Window, error = " << error);
    return;
  }
  std::string resolved;
  DSRect rect;
  const Resolution resolution = resolveMonitor(name, resolved, rect);
  if (resolution != Resolution::Exact) {
    TL_ERROR_LOG(kCategory, "Couldn't find the monitor we are looking for, monitor = "
                                << name << " trying to use the first monitor.");
  }
  if (resolution == Resolution::None) {
    TL_ERROR_LOG(kCategory, "We can't find the first monitor itself");
    return;
  }
  if (!window.create(kOverlayClass, kOverlayTitle, rect, true)) return;

  DSImage number = DSImage::load(getMonitorImageName(resolved));
  number.premultiply();
  // Only the number is drawn; the rest of the window stays transparent.
  const int monitorWidth = rect.width();
  const int monitorHeight = rect.height();
  DSImage canvas(monitorWidth, monitorHeight);
  canvas.draw(number, monitorWidth / 2 - number.width() / 2, monitorHeight / 2 - number.height() / 2,
              number.width(), number.height());
  window.update(canvas, rect.left, rect.top);

  const std::shared_ptr<DSMailbox> mailbox = window.mailbox();
  bool closing = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    overlay->mailbox = mailbox;
    closing = mClosing.load();
  }
  if (!closing) {
    window.show();
    window.setTimer(kOverlayTimerId, kOverlayShownMs);
    window.raise();
    window.run([&](const DSMessage& message) {
      if (message.id == kDSTimer && message.param == kOverlayTimerId) {
        DSMessage close;
        close.id = kDSClose;
        mailbox->post(close);
      } else if (message.id == kDSClose) {
        window.destroy();
        return false;
      }
      return message.id != kDSQuit;
    });
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    overlay->mailbox.reset();
  }
  window.destroy();
}
