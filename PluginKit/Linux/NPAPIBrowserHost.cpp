#include "NPAPIBrowserHost.h"

#include "FBLog.h"
#include "NPAPIStream.h"
#include "NPBrowser.h"
#include "NPJSObject.h"

namespace FB {

using Npapi::browser;

NPAPIBrowserHost::NPAPIBrowserHost(NPP npp) : mNpp(npp), mMainThread(std::this_thread::get_id()) {}

NPAPIBrowserHost::~NPAPIBrowserHost() = default;

bool NPAPIBrowserHost::isMainThread() const { return std::this_thread::get_id() == mMainThread; }

bool NPAPIBrowserHost::isShutDown() const {
  std::lock_guard<std::mutex> lock(mQueueMutex);
  return mShutDown;
}

bool NPAPIBrowserHost::scheduleOnMainThread(std::function<void()> call) {
  std::lock_guard<std::mutex> lock(mQueueMutex);
  if (mShutDown) return false;
  mQueue.push_back(std::move(call));
  // One async call carries every call queued until it runs. It is posted under the lock, so
  // shutdown() cannot slip in between the check above and the browser taking the call.
  if (!mCallPosted) {
    mCallPosted = true;
    browser().pluginthreadasynccall(mNpp, &NPAPIBrowserHost::runQueued, this);
  }
  return true;
}

void NPAPIBrowserHost::runQueued(void* self) { static_cast<NPAPIBrowserHost*>(self)->drainQueue(); }

void NPAPIBrowserHost::drainQueue() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    mCallPosted = false;
    batch.swap(mQueue);
  }
  // Holds the host while the batch runs: a call may end the instance.
  auto keepAlive = shared_from_this();
  for (auto& call : batch) {
    if (isShutDown()) break;
    call();
  }
}

void NPAPIBrowserHost::shutdown() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    mShutDown = true;
    dropped.swap(mQueue);
  }
  dropped.clear();  // outside the lock: the calls' captures may release page objects
  for (const auto& stream : mStreams) stream->destroyed(NPRES_USER_BREAK);
  mStreams.clear();
  std::vector<NPObject*> release;
  {
    std::lock_guard<std::mutex> lock(mObjectsMutex);
    for (NPJSObject* object : mObjects) {
      if (object->object() != nullptr) release.push_back(object->object());
      object->detach();
    }
    mObjects.clear();
    release.insert(release.end(), mPendingRelease.begin(), mPendingRelease.end());
    mPendingRelease.clear();
  }
  for (NPObject* object : release) browser().releaseobject(object);
  FBLOG_DEBUG("BrowserHost", "Released " << release.size() << " page objects at shutdown");
}

JSObjectPtr NPAPIBrowserHost::wrapObject(NPObject* object, bool adopt) {
  if (!adopt) browser().retainobject(object);
  auto wrapper = std::make_shared<NPJSObject>(shared_from_this(), object);
  bool shutDown = isShutDown();
  {
    std::lock_guard<std::mutex> lock(mObjectsMutex);
    if (!shutDown) mObjects.insert(wrapper.get());
  }
  if (shutDown) {
    // Nothing may be held past the instance's end.
    browser().releaseobject(object);
    wrapper->detach();
  }
  return wrapper;
}

void NPAPIBrowserHost::forgetObject(NPJSObject* object) {
  NPObject* release = nullptr;
  bool schedule = false;
  {
    std::lock_guard<std::mutex> lock(mObjectsMutex);
    if (mObjects.erase(object) == 0 || object->object() == nullptr) return;
    if (isMainThread()) {
      release = object->object();
    } else {
      // NPN calls belong to the main thread: the release waits there (or for shutdown).
      mPendingRelease.push_back(object->object());
      schedule = true;
    }
    object->detach();
  }
  if (release != nullptr) browser().releaseobject(release);
  if (schedule) {
    std::weak_ptr<NPAPIBrowserHost> weakSelf = weak_from_this();
    scheduleOnMainThread([weakSelf]() {
      if (auto self = weakSelf.lock()) self->releasePending();
    });
  }
}

void NPAPIBrowserHost::releasePending() {
  std::vector<NPObject*> release;
  {
    std::lock_guard<std::mutex> lock(mObjectsMutex);
    release.swap(mPendingRelease);
  }
  for (NPObject* object : release) browser().releaseobject(object);
}

void NPAPIBrowserHost::htmlLog(const std::string& text) {
  FBLOG_INFO("BrowserHost", "Logging to HTML: " << text);
  if (!isMainThread()) {
    std::weak_ptr<NPAPIBrowserHost> weakSelf = weak_from_this();
    scheduleOnMainThread([weakSelf, text]() {
      if (auto self = weakSelf.lock()) self->htmlLog(text);
    });
    return;
  }
  JSObjectPtr window = getDOMWindow();
  variant console;
  if (!window || !window->getProperty("console", &console) || !console.is<JSObjectPtr>()) return;
  console.get<JSObjectPtr>()->invoke("log", VariantList{variant(text)}, nullptr);
}

JSObjectPtr NPAPIBrowserHost::getDOMWindow() {
  if (isShutDown()) return nullptr;
  NPObject* window = nullptr;
  if (browser().getvalue(mNpp, NPNVWindowNPObject, &window) != NPERR_NO_ERROR ||
      window == nullptr) {
    return nullptr;
  }
  return wrapObject(window, true);  // NPNVWindowNPObject comes retained
}

std::shared_ptr<BrowserStream> NPAPIBrowserHost::createStream(
    const std::string& url, const std::shared_ptr<BrowserStreamHandler>& handler, bool, bool,
    size_t) {
  auto stream = std::make_shared<NPAPIStream>(url, handler);
  if (isShutDown()) {
    stream->failedToStart();
    return nullptr;
  }
  // Kept until the browser's URL notification, so the notifyData pointer stays valid.
  mStreams.insert(stream);
  FBLOG_INFO("BrowserHost", "Opening stream " << url);
  NPError error = browser().geturlnotify(mNpp, url.c_str(), nullptr, stream.get());
  if (error != NPERR_NO_ERROR) {
    // Some browsers answer an error yet still stream: the entry stays until shutdown so a late
    // notification finds it, but the handler learns of the failure now.
    stream->failedToStart();
    return nullptr;
  }
  return stream;
}

void NPAPIBrowserHost::streamFinished(NPAPIStream* stream) {
  for (auto it = mStreams.begin(); it != mStreams.end(); ++it) {
    if (it->get() == stream) {
      mStreams.erase(it);
      return;
    }
  }
}

bool NPAPIBrowserHost::DetectProxySettings(std::map<std::string, std::string>& settings,
                                           const std::string& url) {
  settings.clear();
  if (isShutDown() || browser().getvalueforurl == nullptr ||
      Npapi::browserMinorVersion() < kNPVersHasUrlAndAuthInfo) {
    return false;
  }
  char* value = nullptr;
  uint32_t length = 0;
  if (browser().getvalueforurl(mNpp, NPNURLVProxy, url.c_str(), &value, &length) !=
          NPERR_NO_ERROR ||
      value == nullptr) {
    return false;
  }
  // Some browsers do not NUL-terminate: the length is what counts.
  std::string answer(value, length);
  browser().memfree(value);
  FBLOG_INFO("BrowserHost", "Proxy for " << url << ": " << answer);
  std::map<std::string, std::string> parsed;
  if (!parseProxyAnswer(answer, parsed)) return false;
  settings = parsed;
  return true;
}

std::string NPAPIBrowserHost::getUserAgent() {
  const char* agent = browser().uagent ? browser().uagent(mNpp) : nullptr;
  return agent ? agent : "";
}

}  // namespace FB
