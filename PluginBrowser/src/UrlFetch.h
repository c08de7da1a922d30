#pragma once

#include "NPApi.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tlbrowser {

// One URL request of a plug-in: a worker thread reads the whole resource (file:// or, through
// libcurl, http(s)://), then the main thread hands it to the plug-in in blocks as an NPAPI stream
// (NPP_NewStream, NPP_WriteReady/NPP_Write, NPP_DestroyStream, NPP_URLNotify).
//
// Threads: start() starts the worker, which calls `done` once when it has finished (on the
// worker thread); every other member runs on the main thread. The destructor cancels a
// transfer still running and joins the worker.
class UrlFetch {
 public:
  // The transfer library's process-wide set-up and its undoing: the browser calls
  // initTransfers() before its first fetch and cleanupTransfers() after its last is gone.
  static void initTransfers();
  static void cleanupTransfers();

  // `caFile`: certificates an https:// server is verified against; empty: the system's.
  UrlFetch(NPP npp, std::string url, bool notify, void* notifyData, std::string caFile = {});
  void start(std::function<void()> done);
  ~UrlFetch();

  UrlFetch(const UrlFetch&) = delete;
  UrlFetch& operator=(const UrlFetch&) = delete;

  NPP npp() const { return mNpp; }
  const std::string& url() const { return mUrl; }
  // Why the transfer failed; empty when it did not. Valid once `done` ran.
  const std::string& error() const { return mError; }
  // Hands data to the plug-in until it is all delivered (true) or the plug-in asks to wait
  // (false: call again later).
  bool deliver(const NPPluginFuncs& funcs);
  // The instance goes away: an open stream ends with NPRES_USER_BREAK.
  void abort(const NPPluginFuncs& funcs);

 private:
  void fetch();
  void fetchFile();
  void fetchHttp();
  void finish(const NPPluginFuncs& funcs, NPReason reason);
  // Worker: sets memory aside for the body when `headerLine` announces its length.
  void reserveFor(const std::string& headerLine);

  NPP mNpp;
  std::string mUrl;
  bool mNotify;
  void* mNotifyData;
  std::string mCaFile;
  std::function<void()> mDone;
  std::atomic<bool> mCancel{false};
  std::thread mWorker;

  // Written by the worker before `done`, read by the main thread after it.
  bool mComplete = false;      // the whole resource arrived
  std::vector<char> mData;
  std::string mHeaders;        // "HTTP/1.1 200 OK\nName: value\n...", empty for files
  std::string mError;

  // Main thread: delivery state.
  NPStream mStream{};
  bool mOpened = false;
  bool mFinished = false;
  size_t mOffset = 0;
};

}  // namespace tlbrowser
