/*
 * Queues SDK events from the producer side for a consumer that waits on a shared condition
 * variable. AppendEvent pushes each non-null event pointer into a lock-free queue, counts it in
 * mPendingEvents and wakes every waiter; drain pops until the queue yields nothing and hands each
 * event to the given function. eventTypeName turns an event type into its name for the log lines.
 */
#include "VNTR_Plugin_EventQ.h"

#include "TLLogger.h"

#include <array>

namespace {
constexpr const char* kCategory = "eventQ";

// Position is the event type value, so entry i names type i and the array size must match the
// number of entries.
constexpr std::array<const char*, 34> kEventNames = {
    "VNTR_QEN_UNKNOWN",
    "VNTR_QEN_SIP_REGISTER_SUCCESS",
    "VNTR_QEN_SIP_REGISTER_FAILURE",
    "VNTR_QEN_SIP_REGISTER_UNREGISTERED",
    "VNTR_QEN_SIP_CALL_INCOMING",
    "VNTR_QEN_SIP_CALL_TRYING",
    "VNTR_QEN_SIP_CALL_RINGING",
    "VNTR_QEN_SIP_CALL_FAILURE",
    "VNTR_QEN_SIP_CALL_CLOSED",
    "VNTR_QEN_SIP_CALL_HOLD",
    "VNTR_QEN_SIP_CALL_HELD",
    "VNTR_QEN_SIP_CALL_DOUBLE_HOLD",
    "VNTR_QEN_SIP_CALL_UAS_CONNECTED",
    "VNTR_QEN_SIP_CALL_UAC_CONNECTED",
    "VNTR_QEN_SIP_CONTENT_INCOMING",
    "VNTR_QEN_SIP_CONTENT_CLOSED",
    "VNTR_QEN_SIP_CONTENT_SENDING",
    "VNTR_QEN_SIP_CONTENT_IDLE",
    "VNTR_QEN_SIP_CONTENT_UNSUPPORTED",
    "VNTR_QEN_DEVICE_VIDEOINPUTCHANGED",
    "VNTR_QEN_DEVICE_AUDIOINPUTCHANGED",
    "VNTR_QEN_DEVICE_AUDIOOUTPUTCHANGED",
    "VNTR_QEN_DEVICE_VOLUMECHANGED",
    "VNTR_QEN_DEVICE_MONITORINPUTSCHANGED",
    "VNTR_QEN_STREAM_VIDEO_LOCAL_RESOLUTIONCHANGED",
    "VNTR_QEN_STREAM_VIDEO_REMOTE_RESOLUTIONCHANGED",
    "VNTR_QEN_NETWORK_CHANGED",
    "VNTR_QEN_INTERNAL_TIME_OUT",
    "VNTR_QEN_REFRESH_ACTIVE_SPEAKER",
    "VNTR_QEN_REMOTE_VIDEO_REFRESH",
    "VNTR_QEN_REMOTE_VIDEO_STATUSCHANGED",
    "VNTR_QEN_REMOTE_VIDEO_DISPLAYNAME_UPDATE",
    "VNTR_QEN_SIP_CALL_MODE_CHANGED",
    "VNTR_QEN_SIP_CALL_MODE_UPGRADE_REQ",
};
}  // namespace

const char* eventTypeName(int32_t type) {
  if (type >= 0 && type < static_cast<int32_t>(kEventNames.size())) return kEventNames[type];
  // These two types lie outside the table's range and are named one by one; every other value,
  // negative ones included, gets the fallback.
  if (type == VNTR_QEN_AUTODISCOVERY_STATUS_CHANGED) return "VNTR_QEN_AUTODISCOVERY_STATUS_CHANGED";
  if (type == VNTR_QEN_IS_MUTED) return "VNTR_QEN_IS_MUTED";
  return "QEN_UNKNOWN_EVENT_TYPE";
}

// The queue is made here; the condition variable is shared with the waiting side and may be null,
// which every notify checks.
VNTR_Plugin_EventQ::VNTR_Plugin_EventQ(std::shared_ptr<std::condition_variable> condition)
    : mQueue(std::make_shared<LockFreeQueue<VNTR_QEN_Event*>>()),
      mCondition(std::move(condition)) {}

VNTR_Plugin_EventQ::~VNTR_Plugin_EventQ() {
  TL_DEBUG_LOG(kCategory, "~VNTR_Plugin_EventQ");
  // Wakes every waiter one last time as the queue is destroyed.
  if (mCondition) mCondition->notify_all();
}

void VNTR_Plugin_EventQ::AppendEvent(VNTR_QEN_Event* event) {
  if (event == nullptr) return;  // nothing to hand on, and the consumer reads null as "empty"
  TL_DEBUG_LOG(kCategory, "Adding event to queue : " << eventTypeName(event->GetType())
                                                     << ", mPendingEvents: "
                                                     << mPendingEvents.load(std::memory_order_relaxed));
  mQueue->Produce(event);
  // The counter is raised after Produce with relaxed ordering, so it can lag the queue; in this
  // file it is read only by the log line above.
  mPendingEvents.fetch_add(1, std::memory_order_relaxed);
  if (mCondition) mCondition->notify_all();
}

void VNTR_Plugin_EventQ::Reserved() {}

VNTR_QEN_Event* VNTR_Plugin_EventQ::popEvent() {
  VNTR_QEN_Event* event = nullptr;
  // A null taken from the queue ends the read like an empty queue and is not counted, which
  // matches AppendEvent refusing nulls.
  if (!mQueue->Consume(event) || event == nullptr) return nullptr;
  mPendingEvents.fetch_sub(1, std::memory_order_relaxed);
  return event;
}

std::size_t VNTR_Plugin_EventQ::drain(const std::function<void(VNTR_QEN_Event*)>& fn) {
  std::size_t count = 0;
  // Pops until the queue reports empty, so events appended while fn runs are handed on in the same
  // call; the return is how many fn received.
  while (VNTR_QEN_Event* event = popEvent()) {
    fn(event);
    ++count;
  }
  return count;
}
