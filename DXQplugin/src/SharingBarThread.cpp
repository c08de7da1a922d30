#include "SharingBarThread.h"

#include "BarDesktopSettings.h"
#include "ISharingIndicator.h"
#include "MonitorTables.h"
#include "SharingBar.h"
#include "WQFLog.h"

#include <sstream>

namespace DXQ {

SharingBarThread::SharingBarThread(ISharingIndicator& indicator, BarDesktopSettings& desktop)
    : mIndicator(indicator), mDesktop(desktop) {}

SharingBarThread::~SharingBarThread() {
  // The bar thread uses this until it ends: close it and wait, however long it takes.
  std::unique_lock<std::mutex> lock(mMutex);
  if (mBar) mBar->post([bar = mBar.get()] { bar->close(); });
  TLBoundedThread<> thread = std::move(mThread);
  lock.unlock();
  thread.join();
}

void SharingBarThread::setImageFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mMutex);
  mImageFolder = folder;
}

void SharingBarThread::setWindowListSource(WindowListSource source) {
  std::lock_guard<std::mutex> lock(mMutex);
  mWindowList = std::move(source);
}

void SharingBarThread::start(const RECT& monitor, int frameMonitor, bool showFrame, const std::string& comboKey) {
  std::unique_lock<std::mutex> lock(mMutex);
  if (mActive) {
    // Re-targeting: the running bar keeps its thread, and composition and taskbar stay as they are.
    if (showFrame) {
      mIndicator.postShow(frameMonitor);
    } else {
      mIndicator.postHide();
    }
    if (mBar) mBar->post([bar = mBar.get(), comboKey] { bar->selectItemOnCombo(comboKey); });
    return;
  }
  // A bar that ended by itself (or whose stop gave up waiting) is collected before the next one.
  joinBar(lock);
  mDesktop.switchOff();

  SharingBar::EntrySource monitors = [] {
    std::vector<SharingBar::Entry> entries;
    for (const std::string& name : MonitorTables::instance().names()) entries.push_back(SharingBar::Entry{name, name});
    return entries;
  };
  SharingBar::EntrySource windows = [source = mWindowList] {
    std::vector<SharingBar::Entry> entries;
    if (!source) return entries;
    for (WindowEntry& entry : source()) entries.push_back(SharingBar::Entry{std::move(entry.title), std::move(entry.key)});
    return entries;
  };
  mBar = std::make_unique<SharingBar>(mIndicator, std::move(monitors), std::move(windows));
  SharingBar::Setup setup;
  setup.monitor = monitor;
  setup.imageFolder = mImageFolder;
  setup.showFrame = showFrame;
  setup.frameMonitor = frameMonitor;
  setup.comboKey = comboKey;
  mActive = true;
  const bool started = mThread.start([this, bar = mBar.get(), setup] {
    const bool ran = bar->run(setup);
    std::lock_guard<std::mutex> threadLock(mMutex);
    // A bar that could not be made stays "active" until stop restores the desktop.
    if (ran) mActive = false;
  });
  // Without its thread the bar is one that could not be made.
  if (!started) DXQ_LOG("error", "win", "DXQ::WinDesktopCapturer::startSharingWindow", "Sharing bar thread not started");
}

void SharingBarThread::joinBar(std::unique_lock<std::mutex>& lock) {
  if (!mThread.joinable()) {
    mBar.reset();
    return;
  }
  TLBoundedThread<> thread = std::move(mThread);
  std::unique_ptr<SharingBar> bar = std::move(mBar);
  lock.unlock();
  // The bar thread ends at once after the close unless a callback of it is still running.
  if (!thread.joinFor(kStopLimit)) {
    DXQ_LOG("error", "win", "DXQ::WinDesktopCapturer::stopSharingWindow",
            "Sharing bar thread still busy; joined later");
    lock.lock();
    // Handed back, to be joined by the next start or the destructor.
    mThread = std::move(thread);
    mBar = std::move(bar);
    return;
  }
  bar.reset();
  lock.lock();
}

void SharingBarThread::stop() {
  std::unique_lock<std::mutex> lock(mMutex);
  if (!mActive) return;
  mDesktop.restore();
  std::ostringstream handle;
  handle << std::hex << (mBar ? mBar->window() : 0);
  DXQ_LOG("info", "win", "DXQ::WinDesktopCapturer::stopSharingWindow",
          "Stopping sharing bar thread windows id " + handle.str());
  mActive = false;
  if (mBar) mBar->post([bar = mBar.get()] { bar->close(); });
  // From a callback on the bar thread the close runs as soon as the callback returns; waiting
  // here would wait for ourselves.
  if (mThread.isCurrent()) return;
  joinBar(lock);
}

bool SharingBarThread::post(std::function<void(SharingBar&)> task) const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mActive || !mBar) return false;
  return mBar->post([bar = mBar.get(), task = std::move(task)] { task(*bar); });
}

bool SharingBarThread::active() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mActive;
}

uint64_t SharingBarThread::window() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mActive && mBar ? mBar->window() : 0;
}

}  // namespace DXQ
