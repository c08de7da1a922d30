#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <thread>

class VNTR_Plugin_EventQ;
class VNTR_Plugin_LogCallback;
class VNTR_QEN_Event;

// The engine's event pump: the two sinks the SDK is given at its start (the event queue and the
// log file) and the engine event thread that takes the SDK's events from the queue one at a time
// and hands each to the handler.
//
// Threads: start(), stop(), drain() and releaseSinks() run on the engine owner's thread (init and
// destroy), never at the same time; the handler runs on the pump's own thread only. The SDK's
// threads call the sinks between start() and releaseSinks().
// Promise: no handler runs after stop() returns. stop() must therefore not be called by the
// handler (it would have to join its own thread).
class QENEventPump {
 public:
  // Takes one event that the SDK queued; the event stays the SDK's, to be given back by the handler.
  using Handler = std::function<void(VNTR_QEN_Event*)>;

  QENEventPump();
  ~QENEventPump();  // stop(), then the sinks go

  QENEventPump(const QENEventPump&) = delete;
  QENEventPump& operator=(const QENEventPump&) = delete;

  // Makes the event queue, starts the event thread running `handler`, then opens the SDK's log
  // file. A second start() after stop() and releaseSinks() starts afresh.
  void start(Handler handler);
  // Stops and joins the event thread. Idempotent.
  void stop();
  // After stop() and once the SDK's threads are gone: hands every event still queued to `giveBack`
  // on this thread. Nothing without a queue.
  void drain(const std::function<void(VNTR_QEN_Event*)>& giveBack);
  // Drops the sinks; the SDK must no longer hold them.
  void releaseSinks();

  // Null before start() and after releaseSinks().
  VNTR_Plugin_EventQ* eventSink() const { return mEventQueue.get(); }
  VNTR_Plugin_LogCallback* logSink() const { return mLogCallback.get(); }
  // True on the event thread while it runs.
  bool isEventThread() const;

 private:
  // The loop of the event thread; `queue` is held by the thread until it ends.
  void run(VNTR_Plugin_EventQ& queue, const Handler& handler);

  // Cleared by stop() on the owner's thread, read by the event thread.
  std::atomic<bool> mRunning{true};
  // The rest is touched by the owner's thread only (the event thread gets its queue at start).
  std::thread mEventThread;
  std::shared_ptr<std::condition_variable> mEventCondition;
  std::shared_ptr<VNTR_Plugin_EventQ> mEventQueue;
  std::shared_ptr<VNTR_Plugin_LogCallback> mLogCallback;
};
