#include "SharingBarThread.h"

#include "BarDesktopSettings.h"
#include "ISharingIndicator.h"
#include "MonitorTables.h"
#include "SharingBar.h"
#include "WQFLog.h"

#include <sstream>

namespace DXQ {

SharingBarThread::SharingBarThread(ISharingIndicator& indicator, BarDesktopSettings& desktop,
                                   std::chrono::milliseconds stopLimit)
    : mIndicator(indicator), mDesktop(desktop), mStopLimit(stopLimit) {}

SharingBarThread::~SharingBarThread() {
  // Every bar thread uses this until it ends: close the running bar (the stopped ones have been
  // closed) and wait for them all, however long it takes.
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mBar) mBar->post([bar = mBar.get()] { bar->close(); });
  }
  mThreads.joinAll();
}

void SharingBarThread::setImageFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mMutex);
  mImageFolder = folder;
}

void SharingBarThread::setWindowListSource(WindowListSource source) {
  std::lock_guard<std::mutex> lock(mMutex);
  mWindowList = std::move(source);
}

bool SharingBarThread::start(const RECT& monitor, int frameMonitor, bool showFrame, const std::string& comboKey,
                             const std::function<bool()>& stillWanted) {
  std::unique_lock<std::mutex> lock(mMutex);
  // Asked under the lock a stop takes: a run stopped before this point finds no bar to stop, so it
  // must start none.
  if (stillWanted && !stillWanted()) return false;
  if (mActive) {
    // Re-targeting: the running bar keeps its thread, and composition and taskbar stay as they are.
    if (showFrame) {
      mIndicator.postShow(frameMonitor);
    } else {
      mIndicator.postHide();
    }
    if (mBar) mBar->post([bar = mBar.get(), comboKey] { bar->selectItemOnCombo(comboKey); });
    return true;
  }
  // The thread of a bar that ended by itself, or that was stopped from its own callback, finishes
  // beside the next one; the threads seen to have ended by now are joined (at once: an ended
  // thread needs no lock of ours).
  mThreads.finish(mThreads.release(), std::chrono::milliseconds(0));
  mThreads.reapFinishing(std::chrono::milliseconds(0));
  mBar.reset();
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
  mBar = std::make_shared<SharingBar>(mIndicator, std::move(monitors), std::move(windows));
  SharingBar::Setup setup;
  setup.monitor = monitor;
  setup.imageFolder = mImageFolder;
  setup.showFrame = showFrame;
  setup.frameMonitor = frameMonitor;
  setup.comboKey = comboKey;
  mActive = true;
  const bool started = mThreads.start([this, bar = mBar, setup] {
    const bool ran = bar->run(setup);
    std::lock_guard<std::mutex> threadLock(mMutex);
    // A bar that could not be made stays "active" until stop restores the desktop. The end of an
    // earlier bar, finishing late, says nothing about the one that replaced it.
    if (ran && mBar == bar) mActive = false;
  });
  // Without its thread the bar is one that could not be made.
  if (!started) DXQ_LOG("error", "win", "DXQ::WinDesktopCapturer::startSharingWindow", "Sharing bar thread not started");
  return true;
}

bool SharingBarThread::waitUntilShown() const {
  std::shared_ptr<SharingBar> bar;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mActive || !mBar) return false;
    bar = mBar;
  }
  // Without the lock: a stop meanwhile closes the bar, which ends the wait at once.
  return bar->waitUntilShown(mStopLimit);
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
  // here would wait for ourselves. The next start or the destructor collects that thread.
  if (mThreads.isCurrent()) return;
  // Taken out under the lock, so that a start made while we wait starts a bar of its own beside
  // this one; the thread keeps its bar until it ends.
  TLThreadSlot<>::Bounded thread = mThreads.release();
  mBar.reset();
  lock.unlock();
  // The bar thread ends at once after the close unless a callback of it is still running.
  if (!mThreads.finish(std::move(thread), mStopLimit)) {
    DXQ_LOG("error", "win", "DXQ::WinDesktopCapturer::stopSharingWindow",
            "Sharing bar thread still busy; joined later");
  }
}

bool SharingBarThread::post(std::function<void(SharingBar&)> task) const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mActive || !mBar) return false;
  return mBar->post([bar = mBar.get(), task = std::move(task)] { task(*bar); });
}

bool SharingBarThread::call(std::function<void(SharingBar&)> task) const {
  std::shared_ptr<SharingBar> bar;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mActive || !mBar) return false;
    bar = mBar;
  }
  // Waited for without the lock, which the bar thread takes as it ends.
  return bar->call([running = bar.get(), task = std::move(task)] { task(*running); }, mStopLimit);
}

}  // namespace DXQ
