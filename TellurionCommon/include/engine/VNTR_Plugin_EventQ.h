#pragma once

#include "LockFreeQueue.h"
#include "VNTR_QEN_Sdk.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// The SDK's event sink: AppendEvent runs on the SDK's thread (one at a time) and only queues the
// event; the engine event thread takes events with popEvent(). Neither side locks.
// Events stay the SDK's: whoever takes one gives it back with VNTR_QEN_FreeEvent.
class VNTR_Plugin_EventQ : public VNTR_QEN_EventQ {
 public:
  // `condition` is shared with the engine, which also wakes it on shutdown.
  explicit VNTR_Plugin_EventQ(std::shared_ptr<std::condition_variable> condition);
  ~VNTR_Plugin_EventQ() override;

  VNTR_Plugin_EventQ(const VNTR_Plugin_EventQ&) = delete;
  VNTR_Plugin_EventQ& operator=(const VNTR_Plugin_EventQ&) = delete;

  void AppendEvent(VNTR_QEN_Event* event) override;
  void Reserved() override;

  // Consumer side: the oldest event, or null when none waits.
  VNTR_QEN_Event* popEvent();
  // Consumer side: hands every waiting event to `fn` (to give them back when the engine stops).
  std::size_t drain(const std::function<void(VNTR_QEN_Event*)>& fn);

 private:
  // Serves only the trace line; relaxed: it orders nothing.
  std::atomic<int32_t> mPendingEvents{0};
  std::shared_ptr<LockFreeQueue<VNTR_QEN_Event*>> mQueue;
  std::shared_ptr<std::condition_variable> mCondition;
};

// The name text of an SDK event type; "QEN_UNKNOWN_EVENT_TYPE" for types without a name.
const char* eventTypeName(int32_t type);
