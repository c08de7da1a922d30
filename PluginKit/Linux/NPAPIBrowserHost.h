#pragma once

#include "BrowserHost.h"
#include "NPApi.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace FB {

class NPJSObject;
class NPAPIStream;

// The browser host of one NPAPI instance.
//
// Threads: created on the browser's main thread in NPP_New (which it then takes for the main
// thread); scheduleOnMainThread() from any thread, the rest on the main thread. Queued calls run
// in batches from one NPN_PluginThreadAsyncCall at a time. shutdown() (NPP_Destroy) drops the
// queue, releases every page object the plug-in still holds and refuses later calls; the
// browser drops our pending async call at the same time, so `this` is never reached afterwards
// through it.
class NPAPIBrowserHost : public BrowserHost, public std::enable_shared_from_this<NPAPIBrowserHost> {
 public:
  explicit NPAPIBrowserHost(NPP npp);
  ~NPAPIBrowserHost() override;

  bool scheduleOnMainThread(std::function<void()> call) override;
  bool isMainThread() const override;
  void htmlLog(const std::string& text) override;
  JSObjectPtr getDOMWindow() override;
  std::shared_ptr<BrowserStream> createStream(const std::string& url,
                                              const std::shared_ptr<BrowserStreamHandler>& handler,
                                              bool cache, bool seekable,
                                              size_t internalBufferSize) override;
  bool DetectProxySettings(std::map<std::string, std::string>& settings,
                           const std::string& url) override;
  std::string getUserAgent() override;

  NPP npp() const { return mNpp; }
  bool isShutDown() const;
  void shutdown();

  // --- page objects (NPJSObject) ---
  // Wraps `object`; `adopt` takes over a reference the caller owns, else one is added.
  JSObjectPtr wrapObject(NPObject* object, bool adopt);
  void forgetObject(NPJSObject* object);
  // --- streams (main thread) ---
  void streamFinished(NPAPIStream* stream);

 private:
  static void runQueued(void* self);
  void drainQueue();
  void releasePending();

  NPP mNpp;
  std::thread::id mMainThread;

  mutable std::mutex mQueueMutex;
  std::deque<std::function<void()>> mQueue;  // guarded by mQueueMutex
  bool mCallPosted = false;                  // guarded by mQueueMutex
  bool mShutDown = false;                    // guarded by mQueueMutex

  std::mutex mObjectsMutex;
  std::set<NPJSObject*> mObjects;          // guarded by mObjectsMutex
  std::vector<NPObject*> mPendingRelease;  // guarded by mObjectsMutex

  std::set<std::shared_ptr<NPAPIStream>> mStreams;  // main thread
};

}  // namespace FB
