#include "Browser.h"

#include "UrlFetch.h"
#include "UrlPattern.h"
#include "X11Surface.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tlbrowser {

void fillBrowserFuncs(NPNetscapeFuncs* funcs);

namespace {
std::atomic<Browser*> gCurrent{nullptr};
// A plug-in that cannot take data now is asked again after this pause.
constexpr auto kStreamRetry = std::chrono::milliseconds(10);
}  // namespace

Browser* Browser::current() { return gCurrent.load(); }

Browser::Browser(const Options& options, std::ostream& out, std::ostream& err)
    : mOptions(options), mOut(out), mErr(err) {
  fillBrowserFuncs(&mFuncs);
  UrlFetch::initTransfers();
  gCurrent = this;
}

Browser::~Browser() {
  gCurrent = nullptr;
  UrlFetch::cleanupTransfers();
}

int Browser::run(const std::string& pagePath) {
  std::ifstream in(pagePath, std::ios::binary);
  if (!in) {
    mErr << "tl_plugin_browser: cannot read " << pagePath << std::endl;
    return kExitScriptError;
  }
  std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!mOptions.display.empty()) {
    std::string error;
    mSurface = X11Surface::open(mOptions.display, &error);
    if (!mSurface) {
      mErr << "tl_plugin_browser: " << error << std::endl;
      return kExitUsage;
    }
  }
  if (!loadModules()) return kExitUsage;
  if (setupScript(source, pagePath)) loop();

  // Teardown in a browser's order: elements, then the libraries, then the object check.
  for (auto& instance : mInstances) destroyInstance(instance.get());
  dropAllProxies();
  for (auto& module : mModules) module->shutdown();
  bool objectsOk = checkObjects();
  destroyScript();
  mFetches.clear();
  mInstances.clear();
  mModules.clear();
  mSurface.reset();
  if (!objectsOk) return kExitObjectCheck;
  if (mScriptFailed) return kExitScriptError;
  if (!mExitRequested) {
    mErr << "tl_plugin_browser: the page did not call exit() within " << mOptions.seconds << " s"
         << std::endl;
    return kExitTimeLimit;
  }
  return mExitCode;
}

bool Browser::loadModules() {
  std::vector<std::string> paths = mOptions.pluginFiles;
  for (const std::string& dir : mOptions.pluginDirs) {
    std::error_code error;
    std::filesystem::directory_iterator folder(dir, error);
    if (error) {
      mErr << "tl_plugin_browser: cannot read the folder " << dir << std::endl;
      return false;
    }
    std::vector<std::string> found;
    // An entry that cannot be read ends the listing, as the end of the folder does.
    for (; !error && folder != std::filesystem::directory_iterator(); folder.increment(error)) {
      std::string name = folder->path().filename().string();
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) {
        found.push_back(dir + "/" + name);
      }
    }
    std::sort(found.begin(), found.end());
    paths.insert(paths.end(), found.begin(), found.end());
  }
  for (const std::string& path : paths) {
    std::string error;
    auto module = PluginModule::load(path, &error);
    if (!module) {
      mErr << "tl_plugin_browser: " << error << std::endl;
      // A file named on the command line must load; one found in a folder may be anything.
      if (std::find(mOptions.pluginFiles.begin(), mOptions.pluginFiles.end(), path) !=
          mOptions.pluginFiles.end()) {
        return false;
      }
      continue;
    }
    mModules.push_back(std::move(module));
  }
  return true;
}

PluginModule* Browser::moduleFor(const std::string& mime) {
  for (auto& module : mModules) {
    if (module->handles(mime)) return module.get();
  }
  return nullptr;
}

// --- objects ---

NPObject* Browser::createObject(NPP npp, NPClass* cls) {
  if (cls == nullptr) return nullptr;
  NPObject* object = cls->allocate ? cls->allocate(npp, cls)
                                   : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
  if (object == nullptr) return nullptr;
  object->_class = cls;
  object->referenceCount = 1;
  mObjects[object] = TrackedObject{npp};
  return object;
}

NPObject* Browser::retainObject(NPObject* object) {
  if (object == nullptr) return nullptr;
  if (mObjects.count(object) == 0) {
    mObjectErrors.push_back("an NPObject was retained after it had been freed");
    return object;
  }
  ++object->referenceCount;
  return object;
}

void Browser::releaseObject(NPObject* object) {
  if (object == nullptr) return;
  auto it = mObjects.find(object);
  if (it == mObjects.end()) {
    // Freed already: released more often than retained. Its memory is not touched.
    mObjectErrors.push_back("an NPObject was released more often than it was retained");
    return;
  }
  if (--object->referenceCount == 0) {
    mObjects.erase(it);
    NPClass* cls = object->_class;
    if (cls->deallocate) {
      cls->deallocate(object);
    } else {
      std::free(object);
    }
  }
}

bool Browser::isLive(NPObject* object) const { return mObjects.count(object) != 0; }

bool Browser::takeException(std::string* message) {
  if (!mHasException) return false;
  *message = mException;
  mHasException = false;
  mException.clear();
  return true;
}

bool Browser::checkObjects() {
  bool ok = mObjectErrors.empty();
  for (const std::string& error : mObjectErrors) mErr << "tl_plugin_browser: " << error << std::endl;
  // Objects the page itself stands behind (its window, its functions) are also counted: a
  // plug-in that keeps one leaked it as much as one of its own.
  std::vector<NPObject*> leaked;
  for (const auto& entry : mObjects) leaked.push_back(entry.first);
  for (NPObject* object : leaked) {
    mErr << "tl_plugin_browser: an NPObject was leaked with " << object->referenceCount
         << " reference(s) left" << std::endl;
  }
  // Freed as a browser would at the end, so that only the report remains.
  for (NPObject* object : leaked) {
    mObjects.erase(object);
    if (object->_class->deallocate) {
      object->_class->deallocate(object);
    } else {
      std::free(object);
    }
  }
  return ok && leaked.empty();
}

// --- identifiers ---

NPIdentifier Browser::stringIdentifier(const std::string& name) {
  auto& slot = mStringIds[name];
  if (!slot) slot.reset(new Identifier{true, name, 0});
  return slot.get();
}

NPIdentifier Browser::intIdentifier(int32_t value) {
  auto& slot = mIntIds[value];
  if (!slot) slot.reset(new Identifier{false, std::string(), value});
  return slot.get();
}

bool Browser::identifierIsString(NPIdentifier id) const {
  return id != nullptr && static_cast<const Identifier*>(id)->isString;
}

std::string Browser::identifierText(NPIdentifier id) const {
  return identifierIsString(id) ? static_cast<const Identifier*>(id)->text : std::string();
}

int32_t Browser::identifierInt(NPIdentifier id) const {
  if (id == nullptr || identifierIsString(id)) return INT32_MIN;
  return static_cast<const Identifier*>(id)->value;
}

// --- loop ---

void Browser::postTask(NPP npp, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mTaskMutex);
    if (npp != nullptr && mLiveNpps.count(npp) == 0) return;
    mTasks.push_back(Task{npp, std::move(task)});
  }
  mTaskWake.notify_one();
}

uint32_t Browser::scheduleTimer(NPP npp, uint32_t intervalMs, bool repeat,
                                std::function<void()> fn) {
  uint32_t id = mNextTimerId++;
  mTimers.push_back(Timer{id, npp,
                          std::chrono::steady_clock::now() + std::chrono::milliseconds(intervalMs),
                          intervalMs, repeat, std::move(fn)});
  return id;
}

void Browser::cancelTimer(uint32_t id) {
  mTimers.erase(std::remove_if(mTimers.begin(), mTimers.end(),
                               [id](const Timer& t) { return t.id == id; }),
                mTimers.end());
}

bool Browser::runOneTimer() {
  auto now = std::chrono::steady_clock::now();
  auto due = std::min_element(mTimers.begin(), mTimers.end(),
                              [](const Timer& a, const Timer& b) { return a.due < b.due; });
  if (due == mTimers.end() || due->due > now) return false;
  std::function<void()> fn = due->fn;
  if (due->repeat) {
    due->due = now + std::chrono::milliseconds(due->intervalMs);
  } else {
    mTimers.erase(due);
  }
  fn();
  return true;
}

void Browser::loop() {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<int64_t>(mOptions.seconds * 1000));
  while (!mExitRequested && !mScriptFailed) {
    std::deque<Task> batch;
    {
      std::lock_guard<std::mutex> lock(mTaskMutex);
      batch.swap(mTasks);
    }
    for (Task& task : batch) {
      if (mExitRequested || mScriptFailed) break;
      // A task of an instance destroyed meanwhile is dropped, as browsers drop async calls.
      bool live;
      {
        std::lock_guard<std::mutex> lock(mTaskMutex);
        live = task.npp == nullptr || mLiveNpps.count(task.npp) != 0;
      }
      if (live) task.fn();
      eraseRemovedInstances();
    }
    while (!mExitRequested && !mScriptFailed && runOneTimer()) {
      eraseRemovedInstances();
    }
    eraseRemovedInstances();
    if (mExitRequested || mScriptFailed) break;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    auto wakeAt = deadline;
    for (const Timer& timer : mTimers) wakeAt = std::min(wakeAt, timer.due);
    std::unique_lock<std::mutex> lock(mTaskMutex);
    mTaskWake.wait_until(lock, wakeAt, [this]() { return !mTasks.empty(); });
  }
}

// --- instances ---

bool Browser::isInstance(NPP npp) const {
  for (const auto& instance : mInstances) {
    if (&instance->npp == npp && !instance->destroyed) return true;
  }
  return false;
}

Browser::Instance* Browser::instanceOfObject(NPObject* object) {
  auto it = mObjects.find(object);
  if (it == mObjects.end()) return nullptr;
  for (auto& instance : mInstances) {
    if (&instance->npp == it->second.npp && !instance->destroyed) return instance.get();
  }
  return nullptr;
}

Browser::Instance* Browser::embed(const std::string& mime,
                                  const std::vector<std::pair<std::string, std::string>>& params,
                                  int width, int height, bool windowed, std::string* error) {
  PluginModule* module = moduleFor(mime);
  if (module == nullptr) {
    *error = "no plug-in for " + mime;
    return nullptr;
  }
  if (!module->initialize(&mFuncs, error)) return nullptr;
  auto instance = std::make_unique<Instance>();
  instance->module = module;
  Instance* raw = instance.get();
  mInstances.push_back(std::move(instance));
  {
    std::lock_guard<std::mutex> lock(mTaskMutex);
    mLiveNpps.insert(&raw->npp);
  }
  std::vector<char*> argn, argv;
  for (const auto& [name, value] : params) {
    argn.push_back(const_cast<char*>(name.c_str()));
    argv.push_back(const_cast<char*>(value.c_str()));
  }
  std::string type = mime;  // as the page wrote it
  NPError result = module->funcs().newp(&type[0], &raw->npp, NP_EMBED,
                                        static_cast<int16_t>(argn.size()), argn.data(),
                                        argv.data(), nullptr);
  if (result != NPERR_NO_ERROR) {
    *error = "NPP_New failed with " + std::to_string(result);
    raw->destroyed = true;
    mInstancesRemoved = true;
    std::lock_guard<std::mutex> lock(mTaskMutex);
    mLiveNpps.erase(&raw->npp);
    return nullptr;
  }
  if (windowed && mSurface) {
    raw->window = mSurface->createChild(width, height, &raw->npWindow, &raw->wsInfo);
  } else {
    raw->npWindow.type = windowed ? NPWindowTypeWindow : NPWindowTypeDrawable;
    raw->npWindow.width = static_cast<uint32_t>(width);
    raw->npWindow.height = static_cast<uint32_t>(height);
  }
  if (module->funcs().setwindow && (raw->window != 0 || !windowed)) {
    module->funcs().setwindow(&raw->npp, &raw->npWindow);
  }
  return raw;
}

void Browser::removeInstance(Instance* instance) { destroyInstance(instance); }

void Browser::destroyInstance(Instance* instance) {
  if (instance == nullptr || instance->destroyed) return;
  NPP npp = &instance->npp;
  const NPPluginFuncs& funcs = instance->module->funcs();
  // Open streams end first, then timers and pending async calls go, then the instance.
  for (auto it = mFetches.begin(); it != mFetches.end();) {
    if ((*it)->npp() == npp) {
      (*it)->abort(funcs);
      it = mFetches.erase(it);
    } else {
      ++it;
    }
  }
  mTimers.erase(std::remove_if(mTimers.begin(), mTimers.end(),
                               [npp](const Timer& t) { return t.npp == npp; }),
                mTimers.end());
  {
    std::lock_guard<std::mutex> lock(mTaskMutex);
    mLiveNpps.erase(npp);
    mTasks.erase(std::remove_if(mTasks.begin(), mTasks.end(),
                                [npp](const Task& t) { return t.npp == npp; }),
                 mTasks.end());
  }
  NPSavedData* saved = nullptr;
  if (funcs.destroy) funcs.destroy(npp, &saved);
  if (saved != nullptr) {
    std::free(saved->buf);
    std::free(saved);
  }
  instance->destroyed = true;
  mInstancesRemoved = true;
  dropProxies(npp);
  if (instance->window != 0 && mSurface) mSurface->destroyChild(instance->window);
  instance->window = 0;
}

void Browser::eraseRemovedInstances() {
  if (!mInstancesRemoved) return;
  mInstancesRemoved = false;
  mInstances.erase(std::remove_if(mInstances.begin(), mInstances.end(),
                                  [](const std::unique_ptr<Instance>& instance) { return instance->destroyed; }),
                   mInstances.end());
}

bool Browser::reattach(Instance* instance, std::string* error) {
  if (instance == nullptr || instance->destroyed || instance->window == 0 || !mSurface) {
    *error = "reattach: not a live windowed element";
    return false;
  }
  const unsigned long old = instance->window;
  instance->window =
      mSurface->createChild(static_cast<int>(instance->npWindow.width),
                            static_cast<int>(instance->npWindow.height), &instance->npWindow,
                            &instance->wsInfo);
  if (instance->module->funcs().setwindow) {
    instance->module->funcs().setwindow(&instance->npp, &instance->npWindow);
  }
  mSurface->destroyChild(old);
  return true;
}

bool Browser::mouse(Instance* instance, const std::string& kind, int x, int y,
                    std::string* error) {
  if (instance == nullptr || instance->destroyed) {
    *error = "mouse: the element is gone";
    return false;
  }
  std::vector<bool> presses;  // true: the button goes down; false: it comes up
  if (kind == "down") {
    presses = {true};
  } else if (kind == "up") {
    presses = {false};
  } else if (kind == "dblclick") {
    presses = {true, false, true, false};
  } else {
    *error = "mouse: unknown kind " + kind;
    return false;
  }
  // Separate calls lie far apart in time; the presses of one double click close together.
  mMouseTime += 10000;
  for (bool press : presses) {
    sendButtonEvent(instance->module->funcs(), &instance->npp, press,
                    mSurface ? mSurface->display() : nullptr, instance->window, mMouseTime++, x, y);
  }
  return true;
}

void Browser::requestExit(int code) {
  if (mExitRequested) return;
  mExitRequested = true;
  mExitCode = code;
}

NPError Browser::getURL(NPP npp, const char* url, const char* target, bool notify,
                        void* notifyData) {
  if (!isInstance(npp)) return NPERR_INVALID_INSTANCE_ERROR;
  if (url == nullptr || *url == '\0') return NPERR_INVALID_URL;
  if (target != nullptr) return NPERR_GENERIC_ERROR;  // no frames or windows to load into
  std::string address = url;
  if (address.rfind("file://", 0) != 0 && address.rfind("http://", 0) != 0 &&
      address.rfind("https://", 0) != 0) {
    return NPERR_INVALID_URL;
  }
  auto fetch = std::make_unique<UrlFetch>(npp, address, notify, notifyData, mOptions.caFile,
                                          mOptions.stallSeconds);
  UrlFetch* raw = fetch.get();
  mFetches.push_back(std::move(fetch));
  // The worker wakes the loop as data arrives; a destroyed instance's task is dropped there.
  raw->start([this, npp, raw]() { postTask(npp, [this, raw]() { fetchDone(raw); }); });
  return NPERR_NO_ERROR;
}

void Browser::fetchDone(UrlFetch* fetch, bool retry) {
  auto isThis = [fetch](const std::unique_ptr<UrlFetch>& f) { return f.get() == fetch; };
  if (std::find_if(mFetches.begin(), mFetches.end(), isThis) == mFetches.end()) return;
  if (retry) fetch->setRetryScheduled(false);
  Instance* instance = nullptr;
  for (auto& candidate : mInstances) {
    if (&candidate->npp == fetch->npp() && !candidate->destroyed) instance = candidate.get();
  }
  if (instance == nullptr) return;
  switch (fetch->deliver(instance->module->funcs())) {
    case UrlFetch::Delivery::Finished:
      if (!fetch->error().empty()) {
        mErr << "tl_plugin_browser: " << fetch->url() << ": " << fetch->error() << std::endl;
      }
      // The plug-in may have asked for more URLs meanwhile: found afresh.
      mFetches.erase(std::find_if(mFetches.begin(), mFetches.end(), isThis));
      break;
    case UrlFetch::Delivery::WaitForData:
      break;
    case UrlFetch::Delivery::PluginBusy:
      if (!fetch->retryScheduled()) {
        fetch->setRetryScheduled(true);
        scheduleTimer(fetch->npp(), static_cast<uint32_t>(kStreamRetry.count()), false,
                      [this, fetch]() { fetchDone(fetch, true); });
      }
      break;
  }
}

std::string Browser::proxyFor(const std::string& url) const {
  for (const auto& [pattern, answer] : mOptions.proxies) {
    if (urlMatchesPattern(pattern, url)) return answer;
  }
  return "DIRECT";
}

}  // namespace tlbrowser
