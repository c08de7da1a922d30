#pragma once

#include "NPApi.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tlbrowser {

// One URL request of a plug-in: a worker thread reads the resource (file:// or, through libcurl,
// http(s)://) while the main thread hands what has arrived to the plug-in in blocks as an NPAPI
// stream (NPP_NewStream, NPP_WriteReady/NPP_Write, NPP_DestroyStream, NPP_URLNotify), as a
// browser does: a large file is never held whole, and the plug-in sees it during the transfer.
//
// Threads: start() starts the worker, which calls `wake` (on the worker thread) whenever data or
// the transfer's end is waiting and no earlier wake-up is still unanswered by deliver(); every
// other member runs on the main thread. The destructor cancels a transfer still running and
// joins the worker.
class UrlFetch {
 public:
  // The transfer library's process-wide set-up and its undoing: the browser calls
  // initTransfers() before its first fetch and cleanupTransfers() after its last is gone.
  static void initTransfers();
  static void cleanupTransfers();

  // What deliver() left to do.
  enum class Delivery {
    Finished,     // the stream (or the failure notification) has ended: nothing more to do
    WaitForData,  // all that arrived is delivered: the worker wakes the main thread for more
    PluginBusy,   // the plug-in asked to wait: call deliver() again later
  };

  // Redirects followed at most; from https:// they go to https:// only, from http:// to http://
  // or https://, never to another protocol.
  static constexpr long kMaxRedirects = 5;

  // `caFile`: certificates an https:// server is verified against; empty: the system's.
  // `stallSeconds`: a transfer that receives nothing for this long, while the plug-in is not
  // holding it back, fails.
  UrlFetch(NPP npp, std::string url, bool notify, void* notifyData, std::string caFile,
           double stallSeconds);
  void start(std::function<void()> wake);
  ~UrlFetch();

  UrlFetch(const UrlFetch&) = delete;
  UrlFetch& operator=(const UrlFetch&) = delete;

  NPP npp() const { return mNpp; }
  const std::string& url() const { return mUrl; }
  // Why the transfer failed; empty when it did not, or when the stream ended before the transfer
  // did (the plug-in refused it). Main thread, once deliver() returned Finished.
  std::string error() const { return mTransferEnded ? mError : std::string(); }
  // Hands what has arrived to the plug-in, and ends the stream once the transfer has ended.
  Delivery deliver(const NPPluginFuncs& funcs);
  // The instance goes away: an open stream ends with NPRES_USER_BREAK.
  void abort(const NPPluginFuncs& funcs);
  // Browser: whether a retry of deliver() after PluginBusy is already scheduled, so that
  // wake-ups meanwhile do not schedule more.
  bool retryScheduled() const { return mRetryScheduled; }
  void setRetryScheduled(bool scheduled) { mRetryScheduled = scheduled; }

 private:
  void fetch();
  void fetchFile();
  void fetchHttp();
  void finish(const NPPluginFuncs& funcs, NPReason reason);
  // Worker: queues body bytes for the main thread (waiting while too much is queued); false when
  // the transfer is cancelled meanwhile.
  bool queue(const char* data, size_t length);
  // Worker: the transfer has ended (mComplete and mError are set).
  void ended();
  // Any thread: the worker stops at its next step.
  void cancel();
  // Main thread: takes what the worker queued (and the transfer's end, once there).
  void takeQueued();
  // Main thread: `bytes` reached the plug-in, so the worker may queue as many again.
  void release(size_t bytes);
  bool openStream(const NPPluginFuncs& funcs);
  // Worker: whether the transfer, `received` bytes into its body, has had nothing for too long.
  bool stalled(int64_t received);

  NPP mNpp;
  std::string mUrl;
  bool mNotify;
  void* mNotifyData;
  std::string mCaFile;
  std::chrono::duration<double> mStallLimit;
  std::function<void()> mWake;
  std::atomic<bool> mCancel{false};
  std::thread mWorker;

  // Worker only.
  std::string mHeaders;         // "HTTP/1.1 200 OK\nName: value\n...", empty for files
  uint64_t mAnnounced = 0;      // the body's announced length, 0 when unknown
  long mStatus = 0;             // the HTTP status of the response whose body arrives
  int64_t mLastReceived = -1;   // body bytes at the last progress report
  std::chrono::steady_clock::time_point mLastArrival;  // of data, or of the plug-in taking some
  bool mStalled = false;

  // Shared, under mMutex. The worker fills the last block of mQueued; the main thread takes
  // them all at once.
  std::mutex mMutex;
  std::condition_variable mDrained;
  std::deque<std::vector<char>> mQueued;
  size_t mQueuedBytes = 0;
  bool mWakePending = false;
  bool mEnded = false;
  bool mHeadersReady = false;   // set with the first body bytes
  std::string mStreamHeaders;   // mHeaders as they stood then
  uint64_t mStreamLength = 0;   // mAnnounced as it stood then
  // Written by the worker before mEnded, read by the main thread after it.
  bool mComplete = false;       // the whole resource arrived
  std::string mError;

  // Main thread: delivery state.
  std::deque<std::vector<char>> mReady;
  size_t mReadyOffset = 0;      // into mReady.front()
  bool mTransferEnded = false;
  NPStream mStream{};
  std::string mOpenHeaders;     // mStream.headers points here
  uint64_t mOpenLength = 0;
  bool mOpened = false;
  bool mFinished = false;
  bool mRetryScheduled = false;
  size_t mOffset = 0;
};

}  // namespace tlbrowser
