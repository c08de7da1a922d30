/*
 * Turns the page's method calls into operations of the bound call client, and answers the call
 * engine's proxy questions through the browser. The constructor registers the names the page can
 * call. init() then binds the process-wide client, hands it this object as its callback dispatch
 * and browser agent, and starts it with the parameters gathered by addParam. Each page method
 * takes its own reference to the bound client under mClientMutex and does nothing when no client
 * is bound. The destructor, init and releaseResources release a client only after that mutex is
 * unlocked, and each proxy question goes through a ProxyAnswer that answers it once.
 */
#include "TellurionAPI.h"

#include "LogRedaction.h"
#include "TLLogger.h"
#include "TLRNAVCClient.h"
#include "Tellurion.h"
#include "VideoPlugin.h"

#include <stdexcept>

namespace {
// Log category of every line this file writes, so the page traffic can be filtered as one stream.
const char* const kCategory = "api";
// The answer of the four selection methods, whatever the client did.
constexpr int kSelectAnswer = 1004;

// The argument is spliced into a stream, so it may chain <<: API_CALL("setMicrophoneVolume(" << 70
// << ")") logs "[[js-->plugin: setMicrophoneVolume(70)]]", and API_ANSWER writes the same shape
// with "[[plugin-->js: ".
#define API_CALL(text) TL_INFO_LOG(kCategory, "[[js-->plugin: " << text << "]]")
#define API_ANSWER(text) TL_INFO_LOG(kCategory, "[[plugin-->js: " << text << "]]")

// Spells a flag as "true" or "false" in the log rather than 1 or 0.
const char* word(bool flag) { return flag ? "true" : "false"; }

// Answers a proxy question exactly once: with the browser's map, or with an empty map (a direct
// connection) when the scheduled question is dropped (the page went away first), so the
// tunnelled call never waits for an answer that cannot come.
class ProxyAnswer {
 public:
  // The callback is owned from here until answer() or take() moves it out.
  explicit ProxyAnswer(BrowserAgent::ProxyCallback callback) : mCallback(std::move(callback)) {}
  // A question nobody answered by the time the last shared reference goes is answered here with an
  // empty map; if answer() or take() already ran, the member is null and nothing is called.
  ~ProxyAnswer() { answer(ProxySettingsMap()); }
  ProxyAnswer(const ProxyAnswer&) = delete;
  ProxyAnswer& operator=(const ProxyAnswer&) = delete;

  void answer(const ProxySettingsMap& settings) {
    // The callback is moved out and the member set to null before the call, because a moved-from
    // std::function is in an unspecified state; with the explicit null, a second answer() or the
    // destructor after one calls nothing.
    BrowserAgent::ProxyCallback callback = std::move(mCallback);
    mCallback = nullptr;
    if (callback) callback(settings);
  }
  // Hands the duty to answer to the caller: afterwards the destructor finds a null member and
  // stays silent, so whoever takes the callback must call it.
  BrowserAgent::ProxyCallback take() {
    BrowserAgent::ProxyCallback callback = std::move(mCallback);
    mCallback = nullptr;
    return callback;
  }

 private:
  BrowserAgent::ProxyCallback mCallback;
};
}  // namespace

// Besides the methods, "version" is registered as a read-only property read through get_version.
TellurionAPI::TellurionAPI(const std::weak_ptr<Tellurion>& plugin, const FB::BrowserHostPtr& host)
    : mPlugin(plugin), mHost(host) {
  // The page's members, in the order pages have always seen them.
  registerMethod("init", FB::make_method(this, &TellurionAPI::init));
  registerMethod("shutdown", FB::make_method(this, &TellurionAPI::shutdown));
  registerMethod("setUsername", FB::make_method(this, &TellurionAPI::setUsername));
  registerMethod("setAuthorizationName", FB::make_method(this, &TellurionAPI::setAuthorizationName));
  registerMethod("setPassword", FB::make_method(this, &TellurionAPI::setPassword));
  registerMethod("setUserAgent", FB::make_method(this, &TellurionAPI::setUserAgent));
  registerMethod("setCallrate", FB::make_method(this, &TellurionAPI::setCallrate));
  registerMethod("setEnableSVC", FB::make_method(this, &TellurionAPI::setEnableSVC));
  registerMethod("encryptCall", FB::make_method(this, &TellurionAPI::encryptCall));
  registerMethod("setMaxCallrates", FB::make_method(this, &TellurionAPI::setMaxCallrates));
  registerMethod("startCall", FB::make_method(this, &TellurionAPI::startCall));
  registerMethod("stopCall", FB::make_method(this, &TellurionAPI::stopCall));
  registerMethod("startContent", FB::make_method(this, &TellurionAPI::startContent));
  registerMethod("stopContent", FB::make_method(this, &TellurionAPI::stopContent));
  registerMethod("getMediaStats", FB::make_method(this, &TellurionAPI::getMediaStats));
  registerMethod("sendDTMFKey", FB::make_method(this, &TellurionAPI::sendDTMFKey));
  registerMethod("muteMicrophone", FB::make_method(this, &TellurionAPI::muteMicrophone));
  registerMethod("muteSelfVideo", FB::make_method(this, &TellurionAPI::muteSelfVideo));
  registerMethod("muteSpeaker", FB::make_method(this, &TellurionAPI::muteSpeaker));
  registerMethod("setMicrophoneVolume", FB::make_method(this, &TellurionAPI::setMicrophoneVolume));
  registerMethod("setSpeakerVolume", FB::make_method(this, &TellurionAPI::setSpeakerVolume));
  registerMethod("getMicrophoneVolume", FB::make_method(this, &TellurionAPI::getMicrophoneVolume));
  registerMethod("getSpeakerVolume", FB::make_method(this, &TellurionAPI::getSpeakerVolume));
  registerMethod("getCurrentMicVolume", FB::make_method(this, &TellurionAPI::getCurrentMicVolume));
  registerMethod("enableMicrophoneTest", FB::make_method(this, &TellurionAPI::enableMicrophoneTest));
  registerMethod("startCamera", FB::make_method(this, &TellurionAPI::startCamera));
  registerMethod("stopCamera", FB::make_method(this, &TellurionAPI::stopCamera));
  registerMethod("speakerTest", FB::make_method(this, &TellurionAPI::speakerTest));
  registerMethod("selectMicrophone", FB::make_method(this, &TellurionAPI::selectMicrophone));
  registerMethod("selectSpeaker", FB::make_method(this, &TellurionAPI::selectSpeakerDevice));
  registerMethod("selectCamera", FB::make_method(this, &TellurionAPI::selectCameraDevice));
  registerMethod("selectDisplay", FB::make_method(this, &TellurionAPI::selectDisplayDevice));
  registerMethod("enableContent", FB::make_method(this, &TellurionAPI::enableContent));
  registerMethod("setLogLevel", FB::make_method(this, &TellurionAPI::setLogLevel));
  registerMethod("addParam", FB::make_method(this, &TellurionAPI::addParam));
  registerMethod("getQueryParam", FB::make_method(this, &TellurionAPI::getQueryParam));
  registerMethod("echo", FB::make_method(this, &TellurionAPI::echo));
  registerMethod("onCallbacksRegistered", FB::make_method(this, &TellurionAPI::onCallbacksRegistered));
  registerMethod("needsUpdate", FB::make_method(this, &TellurionAPI::needsUpdate));
  registerProperty("version", FB::make_property(this, &TellurionAPI::get_version));
  registerMethod("showDSControl", FB::make_method(this, &TellurionAPI::showDSControl));
  registerMethod("tryProxyCredentials", FB::make_method(this, &TellurionAPI::tryProxyCredentials));
  registerMethod("crashPlugin", FB::make_method(this, &TellurionAPI::crashPlugin));
  registerMethod("crashPluginInNewThread", FB::make_method(this, &TellurionAPI::crashPluginInNewThread));
}

// Parameters go first; the client is swapped out under the mutex and released only when last
// leaves scope after the lock is gone, for the same reason given in releaseResources.
TellurionAPI::~TellurionAPI() {
  TL_INFO_LOG(kCategory, "");
  mParams.clear();
  std::shared_ptr<AVCClient> last;
  {
    std::lock_guard<std::mutex> lock(mClientMutex);
    last.swap(mCallClient);
  }
}

// Logs an error and yields null when the plug-in object is gone, so every caller must check the
// result.
std::shared_ptr<Tellurion> TellurionAPI::getPlugin() {
  std::shared_ptr<Tellurion> plugin = mPlugin.lock();
  if (!plugin) TL_ERROR_LOG("plugin", "Trying to acquire plugin which was not created or destroyed");
  return plugin;
}

// Returns a copy taken under the lock, so the caller keeps the client alive for its whole call
// even if releaseResources swaps the member out meanwhile.
std::shared_ptr<AVCClient> TellurionAPI::client() const {
  std::lock_guard<std::mutex> lock(mClientMutex);
  return mCallClient;
}

// --- start, binding and shutdown -------------------------------------------------------------

void TellurionAPI::init() {
  TL_WARN_LOG(kCategory, "");
  std::shared_ptr<Tellurion> plugin = getPlugin();
  if (!plugin) return;
  if (plugin->isProbe()) {
    // A probe takes no guard, and a client bound past the guard could run beside the program or
    // object that holds "TellurionMutex".
    TL_WARN_LOG(kCategory, "A plugin without parameters (a probe) does not start: init refused");
    return;
  }
  // Without the instance guard nothing is bound and no event is fired.
  if (!plugin->takeInstanceGuard()) return;
  std::shared_ptr<AVCClient> bound = TLRNAVCClient::getInstance(plugin->getPluginFolder());
  std::shared_ptr<AVCClient> previous;
  {
    std::lock_guard<std::mutex> lock(mClientMutex);
    // The new client replaces any earlier one under the lock; the earlier one is released on the
    // next line, outside it.
    previous = std::exchange(mCallClient, bound);
  }
  previous.reset();
  int result = 0;
  // When no live instance can be locked, nothing is wired or initialised and result stays 0, so
  // the ready event below still fires.
  if (std::shared_ptr<TLRNAVCClient> live = TLRNAVCClient::getWeakInstance().lock()) {
    // The aliasing constructors share ownership with the scripting object itself, so the live
    // client keeps this object alive through its dispatch and agent.
    auto self = std::static_pointer_cast<TellurionAPI>(shared_from_this());
    live->setPluginType(PluginType::BrowserPlugin);
    live->setAVCDispatch(std::shared_ptr<IAVCCallbackDispatch>(self, self.get()));
    live->setBrowserAgent(std::shared_ptr<BrowserAgent>(self, self.get()));
    // Only the parameters gathered by addParam so far go in here; later ones reach the live
    // instance directly in addParam.
    result = bound->init(mParams);
  }
  if (result != 0) {
    // A client whose engine did not start is not reported as ready (as the host program answers).
    onPluginFail(result, kEngineFailedMessage);
    return;
  }
  // Video elements set up before this client existed are still waiting to be drawn.
  VideoPlugin::retryPendingRenders();
  // Reached on success, or when no live instance existed; fires onControlPluginInited.
  controlPluginInited();
}

// mIsUpdatePlugin is only set to true here; onPluginReady may set it either way.
void TellurionAPI::onCallbacksRegistered() {
  std::shared_ptr<Tellurion> plugin = getPlugin();
  if (!plugin) return;
  if (plugin->isUpdatePlugin()) {
    mIsUpdatePlugin = true;
    TL_INFO_LOG(kCategory, "[[js-->updatePlugin: onCallbacksRegistered]]");
  } else {
    API_CALL("onCallbacksRegistered");
  }
  plugin->onCallbacksRegistered();
}

// After this runs, every page method finds no client and does nothing until init binds one again.
void TellurionAPI::releaseResources() {
  TL_INFO_LOG(kCategory, "Releasing resources ");
  std::shared_ptr<AVCClient> released;
  {
    std::lock_guard<std::mutex> lock(mClientMutex);
    released.swap(mCallClient);
  }
  // Outside the lock: the client's end joins the engine event thread, which may be waiting for
  // that lock in notifyMicMuted.
  released.reset();
}

void TellurionAPI::shutdown() {
  API_CALL("shutdown()");
  TL_INFO_LOG(kCategory, "shutdown: Plugin is about to shutdown");
  if (std::shared_ptr<Tellurion> plugin = getPlugin()) {
    // The captured shared_ptr keeps the plug-in object alive until the task runs on the main
    // thread; with no host nothing is scheduled and the plug-in is not shut down.
    if (mHost) mHost->scheduleOnMainThread([plugin]() { plugin->shutdown(); });
  }
  TL_INFO_LOG(kCategory, "shutdown: Done");
}

void TellurionAPI::detectProxySettings(const std::string& url, ProxyCallback callback) {
  TL_INFO_LOG(kCategory, "Checking proxy settings : " << url);
  // The answer is shared between this frame and the scheduled task, and whichever drops the last
  // reference decides how the question ends.
  auto answer = std::make_shared<ProxyAnswer>(std::move(callback));
  if (mHost) {
    // Weak: a question in the queue must not keep the scripting object alive; if it is gone, or
    // the queue is dropped, the answer's destructor says "direct".
    std::weak_ptr<FB::JSAPIAuto> weakSelf = weak_from_this();
    // Three outcomes: the task runs while this object lives, and take() passes the callback to
    // detectProxySettingsImpl; the task runs after this object is gone, and the answer dies with
    // the lambda, saying direct; or the queue drops the task, with the same result.
    mHost->scheduleOnMainThread([weakSelf, url, answer]() {
      if (auto self = std::static_pointer_cast<TellurionAPI>(weakSelf.lock())) {
        self->detectProxySettingsImpl(url, answer->take());
      }
    });
  }
  TL_INFO_LOG(kCategory, "End of detectProxySettings: " << url);
  // Without a browser host (or with a host that refused the call) the last reference goes here
  // and the question is answered at once.
}

// settings stays empty when there is no host or the browser adds nothing, which reaches the caller
// as the same empty map a dropped question gets.
void TellurionAPI::detectProxySettingsImpl(const std::string& url, ProxyCallback callback) {
  TL_INFO_LOG(kCategory, "Checking proxy settings : " << url);
  std::map<std::string, std::string> settings;
  if (mHost) mHost->DetectProxySettings(settings, url);
  // A null callback is skipped rather than called.
  if (callback) callback(settings);
}

// --- page methods ----------------------------------------------------------------------------

void TellurionAPI::setUsername(const std::string& name) {
  // Like the page methods below that test client(), this forwards to the bound client and does
  // nothing when none is bound, before init or after releaseResources.
  API_CALL("setUsername(" << name << ")");
  if (auto c = client()) c->setUsername(name);
}

void TellurionAPI::setAuthorizationName(const std::string& name) {
  API_CALL("setAuthorizationName(" << name << ")");
  if (auto c = client()) c->setAuthorizationName(name);
}

void TellurionAPI::setPassword(const std::string& password) {
  // A fixed mask: neither a character nor the length of a password reaches the log.
  API_CALL("setPassword " << LogRedaction::kMask);
  if (auto c = client()) c->setPassword(password);
}

void TellurionAPI::setUserAgent(const std::string& agent) {
  API_CALL("setUserAgent(" << agent << ")");
  if (auto c = client()) c->setUserAgent(agent);
}

void TellurionAPI::setCallrate(int rate) {
  API_CALL("setQuality(" << rate << ")");
  if (auto c = client()) c->setCallrate(rate);
}

void TellurionAPI::setEnableSVC(bool enable) {
  API_CALL("setEnableSVC(" << word(enable) << ")");
  if (auto c = client()) c->enableSVC(enable);
}

void TellurionAPI::encryptCall(bool encrypt) {
  API_CALL("encryptCall(" << word(encrypt) << ")");
  if (auto c = client()) c->encryptCall(encrypt);
}

void TellurionAPI::setMaxCallrates(int maxAVC, int maxSVC, int maxAVCTunnel, int maxSVCTunnel) {
  API_CALL("setMaxCallrates(" << maxAVC << ", " << maxSVC << ", " << maxAVCTunnel << ", " << maxSVCTunnel << ")");
  if (auto c = client()) c->setMaxCallrates(maxAVC, maxSVC, maxAVCTunnel, maxSVCTunnel);
}

void TellurionAPI::startCall(const std::string& text) {
  // The address is built and logged before the client check, so a call made without a client still
  // shows in the log.
  CallAddress callee(text);
  TL_DEBUG_LOG(kCategory, "[[js-->plugin: startCall(" << callee << ")]]");
  std::shared_ptr<AVCClient> c = client();
  if (!c) return;
  // Only std::invalid_argument becomes a script error; any other exception leaves this method
  // unchanged.
  try {
    c->startCall(std::move(callee));
  } catch (const std::invalid_argument& e) {
    // The page's mistake (an empty callee) becomes its script error, never the browser's crash.
    throw FB::script_error(e.what());
  }
}

void TellurionAPI::stopCall() {
  API_CALL("stopCall()");
  int result = 0;
  if (std::shared_ptr<AVCClient> c = client()) {
    // The stop's result is reported to the page at once as a callStatus event with reason -1;
    // without a client no event fires and 0 is logged.
    result = c->stopCall();
    callStatus(result, -1);
  }
  TL_INFO_LOG(kCategory, "terminateCall() returned " << result);
}

void TellurionAPI::startContent() {
  API_CALL("startContent()");
  if (auto c = client()) c->startContent();
}

void TellurionAPI::stopContent() {
  API_CALL("stopContent()");
  if (auto c = client()) c->stopContent();
}

void TellurionAPI::getMediaStats() {
  if (auto c = client()) c->sendMediaStats();
}

void TellurionAPI::sendDTMFKey(char key) {
  API_CALL("sendDTMFKey(" << key << ")");
  if (auto c = client()) c->sendDTMFKey(key);
}

void TellurionAPI::muteMicrophone(bool mute) {
  API_CALL("muteAudio(" << word(mute) << ")");
  if (auto c = client()) c->muteMicrophone(mute);
  TL_INFO_LOG(kCategory, "muteAudio: Done");
}

void TellurionAPI::muteSelfVideo(bool mute) {
  API_CALL("muteVideo(" << word(mute) << ")");
  if (auto c = client()) c->muteSelfVideo(mute);
}

void TellurionAPI::muteSpeaker(bool mute) {
  API_CALL("muteSpeaker(" << word(mute) << ")");
  if (auto c = client()) c->muteSpeaker(mute);
}

void TellurionAPI::setMicrophoneVolume(int volume) {
  API_CALL("setMicrophoneVolume(" << volume << ")");
  if (auto c = client()) c->setMicrophoneVolume(volume);
}

void TellurionAPI::setSpeakerVolume(int volume) {
  API_CALL("setSpeakerVolume(" << volume << ")");
  if (auto c = client()) c->setSpeakerVolume(volume);
}

int TellurionAPI::getMicrophoneVolume() {
  API_CALL("getMicrophoneVolume()");
  API_ANSWER("getMicrophoneVolume() = " << 0);
  return 0;
}

int TellurionAPI::getSpeakerVolume() {
  API_CALL("getSpeakerVolume()");
  API_ANSWER("getSpeakerVolume() = " << 0);
  return 0;
}

void TellurionAPI::getCurrentMicVolume() {
  if (auto c = client()) c->getCurrentMicVolume();
}

void TellurionAPI::enableMicrophoneTest(bool enable) {
  API_CALL("setEnableMicrophoneTest(" << word(enable) << ")");
  if (auto c = client()) c->enableMicrophoneTest(enable);
}

void TellurionAPI::startCamera() {
  API_CALL("startCamera()");
  if (auto c = client()) c->startCamera();
}

void TellurionAPI::stopCamera() {
  API_CALL("stopCamera()");
  if (auto c = client()) c->stopCamera();
}

void TellurionAPI::speakerTest() {
  API_CALL("speakerTest()");
  if (auto c = client()) c->playAudioChime("");
}

void TellurionAPI::selectMicrophone(const std::string& device) {
  API_CALL("selectMic(" << device << ")");
  if (auto c = client()) c->setMicrophone(device);
  API_ANSWER("selectMic() = " << kSelectAnswer << ")");
}

void TellurionAPI::selectSpeakerDevice(const std::string& device) {
  API_CALL("selectSpeaker: " << device);
  if (auto c = client()) c->setSpeaker(device);
  API_ANSWER("selectSpeaker() = " << kSelectAnswer << ")");
}

void TellurionAPI::selectCameraDevice(const std::string& device) {
  API_CALL("selectCamera(" << device << ")");
  if (auto c = client()) c->setCamera(device);
  API_ANSWER("selectCamera() = " << kSelectAnswer << ")");
}

void TellurionAPI::selectDisplayDevice(const std::string& display) {
  API_CALL("selectMonitor(" << display << ")");
  if (auto c = client()) c->setDisplay(display);
  API_ANSWER("selectMonitor() = " << kSelectAnswer << ")");
}

void TellurionAPI::enableContent(bool enable) {
  // Logged at debug level as 1 or 0, unlike the other flags.
  TL_DEBUG_LOG(kCategory, "enableContent: " << (enable ? 1 : 0));
  if (auto c = client()) c->enableContent(enable);
}

void TellurionAPI::setLogLevel(const std::string& level) {
  API_CALL("setLogLevel(" << level << ")");
  if (auto c = client()) c->setLogLevel(level);
}

void TellurionAPI::addParam(const std::string& key, const std::string& value) {
  API_CALL("addParam()");
  // A repeated key overwrites the earlier value. The map feeds the next init(), and a live
  // instance gets the value at once, so a parameter added after init still reaches the engine.
  mParams[key] = value;
  if (std::shared_ptr<TLRNAVCClient> live = TLRNAVCClient::getWeakInstance().lock()) {
    live->addParam(key, value);
  }
}

std::string TellurionAPI::getQueryParam(const std::string& key) {
  API_CALL("getQueryParam()");
  std::shared_ptr<Tellurion> plugin = getPlugin();
  // An empty string when the plug-in object is gone.
  return plugin ? plugin->getQueryParam(key) : std::string();
}

FB::variant TellurionAPI::echo(const FB::variant& value) {
  // Fires onecho with the same value and also returns it, so a page can check both the call and
  // the event path.
  fire("onecho", {value});
  return value;
}

bool TellurionAPI::needsUpdate() {
  TL_INFO_LOG(kCategory, "[[js-->updatePlugin: needsUpdate()]]");
  std::shared_ptr<Tellurion> plugin = getPlugin();
  // false when the plug-in object is gone.
  const bool needed = plugin && plugin->isUpdateNeeded();
  TL_INFO_LOG(kCategory, "[[updatePlugin-->js: needsUpdate() = " << word(needed) << "]]");
  return needed;
}

std::string TellurionAPI::get_version() {
  std::shared_ptr<Tellurion> plugin = getPlugin();
  // An empty version is returned and logged when the plug-in object is gone.
  std::string version = plugin ? plugin->getVersion() : std::string();
  API_ANSWER("get_version() = " << version);
  return version;
}

void TellurionAPI::showDSControl() { API_CALL("showDSControl()"); }

void TellurionAPI::tryProxyCredentials(const std::string& username, const std::string& password) {
  // The username is logged in clear at debug level; the password only as the fixed mask.
  TL_DEBUG_LOG(kCategory, "Trying out the proxy credentials: username:" << username
                                                                     << " password:" << LogRedaction::kMask);
  // Goes to the live instance directly, not through mCallClient, so it works whether or not this
  // object holds a bound client.
  if (std::shared_ptr<TLRNAVCClient> live = TLRNAVCClient::getWeakInstance().lock()) {
    live->tryProxyCredentials(username, password);
  }
}

// Test hooks of the crash-dump path. A page must never be able to end the browser process, so
// they only say that they were asked; the dump path itself is tested on a helper program.
void TellurionAPI::crashPlugin() {
  TL_WARN_LOG(kCategory, "crashPlugin: the test hook does not end the browser process");
}

void TellurionAPI::crashPluginInNewThread() {
  TL_WARN_LOG(kCategory, "crashPluginInNewThread: the test hook does not end the browser process");
}
