#pragma once

#include "NPApi.h"
#include "PluginBrowser.h"
#include "PluginModule.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace tlbrowser {

class UrlFetch;
class X11Surface;

// The browser of one run: plug-in modules, element instances, the npruntime object table with its
// reference accounting, the page script and the main loop. Everything runs on the thread that
// called runPage() (the main thread), except pluginThreadAsyncCall() and the URL fetchers, which
// only hand work to the loop through postTask().
class Browser {
 public:
  Browser(const Options& options, std::ostream& out, std::ostream& err);
  ~Browser();

  int run(const std::string& pagePath);

  // The one browser of the running page (the NPN functions are plain C functions).
  static Browser* current();

  // --- npruntime objects (main thread) ---
  NPObject* createObject(NPP npp, NPClass* cls);
  NPObject* retainObject(NPObject* object);
  void releaseObject(NPObject* object);
  bool isLive(NPObject* object) const;
  void setException(const std::string& message) { mException = message; mHasException = true; }
  // Takes the exception a plug-in set during the last call, if any.
  bool takeException(std::string* message);

  // --- identifiers ---
  NPIdentifier stringIdentifier(const std::string& name);
  NPIdentifier intIdentifier(int32_t value);
  bool identifierIsString(NPIdentifier id) const;
  std::string identifierText(NPIdentifier id) const;
  int32_t identifierInt(NPIdentifier id) const;

  // --- loop ---
  // Any thread: runs `task` on the main loop unless `npp` is destroyed first (null: no instance).
  void postTask(NPP npp, std::function<void()> task);
  uint32_t scheduleTimer(NPP npp, uint32_t intervalMs, bool repeat, std::function<void()> fn);
  void cancelTimer(uint32_t id);

  // --- instances ---
  bool isInstance(NPP npp) const;
  NPError getURL(NPP npp, const char* url, const char* target, bool notify, void* notifyData);
  std::string proxyFor(const std::string& url) const;
  const Options& options() const { return mOptions; }
  NPNetscapeFuncs* browserFuncs() { return &mFuncs; }
  X11Surface* surface() { return mSurface.get(); }

  // --- page (ScriptPage.cpp) ---
  duk_context* context() { return mContext; }
  // The NPObject standing for the JS value at `index` (new reference for the caller).
  NPObject* pageObjectFor(duk_context* ctx, int index);
  // The page's window (the global object), a new reference for the caller.
  NPObject* windowObject();
  // Proxies of the page for plug-in objects: drops those of `npp` (their references with them).
  void dropProxies(NPP npp);
  void dropAllProxies();
  std::ostream& out() { return mOut; }
  std::ostream& err() { return mErr; }

  // Page functions (ScriptPage.cpp), called from the native JS functions.
  struct Instance;
  Instance* embed(const std::string& mime, const std::vector<std::pair<std::string, std::string>>& params,
                  int width, int height, bool windowed, std::string* error);
  void removeInstance(Instance* instance);
  bool mouse(Instance* instance, const std::string& kind, int x, int y, std::string* error);
  // Gives a windowed element a new window of the same size (NPP_SetWindow), then destroys the
  // old one, as a browser does when it re-creates an element's frame.
  bool reattach(Instance* instance, std::string* error);
  void requestExit(int code);
  bool exiting() const { return mExitRequested; }

  struct Instance {
    NPP_t npp{};
    PluginModule* module = nullptr;
    unsigned long window = 0;
    NPWindow npWindow{};
    NPSetWindowCallbackStruct wsInfo{};
    bool destroyed = false;
  };
  Instance* instanceOfObject(NPObject* object);

 private:
  struct Task {
    NPP npp;
    std::function<void()> fn;
  };
  struct Timer {
    uint32_t id;
    NPP npp;
    std::chrono::steady_clock::time_point due;
    uint32_t intervalMs;
    bool repeat;
    std::function<void()> fn;
  };
  struct TrackedObject {
    NPP npp;
  };

  bool loadModules();
  PluginModule* moduleFor(const std::string& mime);
  void loop();
  bool runOneTimer();
  void destroyInstance(Instance* instance);
  // Drops the destroyed instances from the table. Only from the loop, between its tasks and
  // timers: a page handler that removes an element may run inside a call of that element's
  // plug-in, whose NPP must stay valid until the call returns.
  void eraseRemovedInstances();
  bool checkObjects();
  bool setupScript(const std::string& source, const std::string& name);
  void destroyScript();
  // Hands a fetch's new data to its plug-in; `retry`: called by the retry timer of a plug-in
  // that asked to wait.
  void fetchDone(UrlFetch* fetch, bool retry = false);
  void reportScriptError(const char* where);

  const Options mOptions;
  std::ostream& mOut;
  std::ostream& mErr;
  NPNetscapeFuncs mFuncs{};
  std::vector<std::unique_ptr<PluginModule>> mModules;
  std::vector<std::unique_ptr<Instance>> mInstances;
  bool mInstancesRemoved = false;  // some of mInstances are destroyed
  std::unique_ptr<X11Surface> mSurface;
  duk_context* mContext = nullptr;

  // npruntime accounting: every object made through createObject, until its count reaches 0.
  std::unordered_map<NPObject*, TrackedObject> mObjects;
  std::vector<std::string> mObjectErrors;
  std::string mException;
  bool mHasException = false;

  struct Identifier {
    bool isString;
    std::string text;
    int32_t value;
  };
  std::map<std::string, std::unique_ptr<Identifier>> mStringIds;
  std::map<int32_t, std::unique_ptr<Identifier>> mIntIds;

  std::mutex mTaskMutex;
  std::condition_variable mTaskWake;
  std::deque<Task> mTasks;  // guarded by mTaskMutex
  std::set<NPP> mLiveNpps;  // guarded by mTaskMutex: tasks for other NPPs are dropped

  std::vector<Timer> mTimers;
  uint32_t mNextTimerId = 1;
  std::vector<std::unique_ptr<UrlFetch>> mFetches;
  unsigned long mMouseTime = 1;

  // Plug-in objects the page holds: the NPObject, its instance and the stash key of its proxy;
  // each holds one browser reference.
  struct ProxyEntry {
    NPP npp;
    std::string key;
    void* proxy;   // duktape heap pointers, kept alive by the stash entry
    void* target;
  };
  std::map<NPObject*, ProxyEntry> mProxies;
  std::map<void*, NPObject*> mProxyTargets;  // target heap pointer -> object
  std::map<void*, NPObject*> mProxyObjects;  // proxy heap pointer -> object
  uint32_t mNextStashId = 1;

  friend struct ScriptAccess;

  bool mExitRequested = false;
  int mExitCode = 0;
  bool mScriptFailed = false;
};

}  // namespace tlbrowser
