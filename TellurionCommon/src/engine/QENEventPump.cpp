#include "QENEventPump.h"

#include "QENLogSite.h"
#include "VNTR_Plugin_EventQ.h"
#include "VNTR_Plugin_LogCallback.h"
#include "ThreadSignalStack.h"

#include <chrono>

namespace {
constexpr const char* kEventCategory = "event";
// The event thread polls: an empty queue costs one look per pause.
constexpr std::chrono::milliseconds kEventPollPause{10};
}  // namespace

QENEventPump::QENEventPump() = default;

QENEventPump::~QENEventPump() {
  if (mEventThread.joinable()) stop();
  releaseSinks();
}

void QENEventPump::start(Handler handler) {
  // A second start after stop runs its event thread again.
  mRunning = true;
  mEventCondition = std::make_shared<std::condition_variable>();
  mEventQueue = std::make_shared<VNTR_Plugin_EventQ>(mEventCondition);
  mEventThread = tl::platform::startThread<std::thread>(
      [this, queue = mEventQueue, handler = std::move(handler)] { run(*queue, handler); });
  mLogCallback = std::make_shared<VNTR_Plugin_LogCallback>();
}

void QENEventPump::stop() {
  mRunning = false;
  if (mEventCondition) mEventCondition->notify_all();
  mEventCondition.reset();
  if (mEventThread.joinable()) mEventThread.join();
}

void QENEventPump::drain(const std::function<void(VNTR_QEN_Event*)>& giveBack) {
  // The SDK's threads are gone (or never started), so this thread may act as the consumer.
  if (mEventQueue) mEventQueue->drain(giveBack);
}

void QENEventPump::releaseSinks() {
  mEventQueue.reset();
  mLogCallback.reset();
}

bool QENEventPump::isEventThread() const {
  return mEventThread.joinable() && std::this_thread::get_id() == mEventThread.get_id();
}

void QENEventPump::run(VNTR_Plugin_EventQ& queue, const Handler& handler) {
  TL_LOG_AS(TL_INFO, kEventCategory, ::qenlog::kEventThreadLoop, "Starting EventThreadLoop...");
  while (mRunning) {
    VNTR_QEN_Event* event = queue.popEvent();
    if (event == nullptr) {
      std::this_thread::sleep_for(kEventPollPause);
      continue;
    }
    handler(event);
  }
  TL_LOG_AS(TL_INFO, kEventCategory, ::qenlog::kEventThreadLoop, "Quitting EventThreadLoop...");
}
