/*
 * Runs a tunnelled call: startTunnelCall records the parameters, gives the engine the tunnel
 * server and port, and starts a worker thread that runs a TunnelProxyCheck and then places the
 * call. The check asks its questions back through CheckHost: proxy settings from the browser agent
 * and credentials from the page, each awaited on mCondition with a timeout. Each call gets a
 * generation number; a newer call, cancelProxyCheck or stop abandons older generations, which ends
 * their waits and suppresses their status reports and call placement. mMutex guards the shared
 * state, mWorkersMutex the worker lists, and mWorkerMutex lets one check run at a time.
 */
#include "AVCTunnelProxyDelegate.h"

#include "HttpTunnelProber.h"
#include "IAVCCallbackDispatch.h"
#include "LogRedaction.h"
#include "QENWrapper.h"
#include "TLLogger.h"
#include "ThreadSignalStack.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace {
// Used when the callee names no port.
const char* kDefaultTunnelPort = "443";

const char* boolText(bool value) { return value ? "true" : "false"; }

// A missing key gives "", so absent proxy fields reach the engine as empty texts.
std::string valueOr(const ProxySettingsMap& map, const std::string& key) {
  const auto found = map.find(key);
  return found == map.end() ? "" : found->second;
}

// Example: "8080;x" gives "8080"; a port without ';' is returned whole.
std::string cutAtSemicolon(const std::string& port) { return port.substr(0, port.find(';')); }
}  // namespace

AVCTunnelProxyDelegate::AVCTunnelProxyDelegate() : AVCTunnelProxyDelegate(Options()) {}

// Options may supply the prober and cache; otherwise defaults are made here. mProber and mCache
// read mOptions after the move, so mOptions must be declared before them in the class.
AVCTunnelProxyDelegate::AVCTunnelProxyDelegate(Options options)
    : mOptions(std::move(options)),
      mProber(mOptions.prober ? mOptions.prober : std::make_shared<HttpTunnelProber>()),
      mCache(mOptions.cache ? mOptions.cache : std::make_shared<TunnelProxyCache>()) {
  TL_INFO_LOG("tunnel", "");
}

AVCTunnelProxyDelegate::~AVCTunnelProxyDelegate() {
  TL_INFO_LOG("tunnel", "");
  // Workers use members through `this`, so they are stopped and joined before the members are
  // cleared.
  stop();
  std::lock_guard<std::mutex> lock(mMutex);
  mAgent.reset();
  mAVCDispatch.reset();
  mAVCClient.reset();
  mProxyUsername.clear();
  mProxyPassword.clear();
  mParams.clear();
  mProxySettings.clear();
}

void AVCTunnelProxyDelegate::setAgent(std::shared_ptr<BrowserAgent> agent) {
  if (!agent) throw std::invalid_argument("agent");
  std::lock_guard<std::mutex> lock(mMutex);
  mAgent = std::move(agent);
}

void AVCTunnelProxyDelegate::setAVCDispatch(std::shared_ptr<IAVCCallbackDispatch> avcDispatch) {
  if (!avcDispatch) throw std::invalid_argument("avcDispatch");
  std::lock_guard<std::mutex> lock(mMutex);
  mAVCDispatch = std::move(avcDispatch);
}

void AVCTunnelProxyDelegate::setAVCClient(std::shared_ptr<QENWrapper> avcClient) {
  if (!avcClient) throw std::invalid_argument("avcClient");
  std::lock_guard<std::mutex> lock(mMutex);
  mAVCClient = std::move(avcClient);
}

void AVCTunnelProxyDelegate::stop() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // mStopped makes every generation abandoned, so waits in askAgent and waitForProxyCredentials
    // end without their timeouts and the join below returns once the checks notice.
    mStopped = true;
  }
  mCondition.notify_all();
  // All workers are joined, finished or not, so stop must not run on a worker thread: a thread
  // joining itself throws.
  joinWorkers(true);
}

// Threads are moved out under mWorkersMutex and joined after it is released, because a worker
// needs that mutex for its last step and would otherwise never finish. With `all` false only
// workers listed in mEndedWorkers are joined, and those have already passed that step.
void AVCTunnelProxyDelegate::joinWorkers(bool all) {
  std::vector<std::thread> ending;
  {
    std::lock_guard<std::mutex> lock(mWorkersMutex);
    for (auto worker = mWorkers.begin(); worker != mWorkers.end();) {
      const auto ended = std::find(mEndedWorkers.begin(), mEndedWorkers.end(), worker->get_id());
      if (all || ended != mEndedWorkers.end()) {
        if (ended != mEndedWorkers.end()) mEndedWorkers.erase(ended);
        ending.push_back(std::move(*worker));
        worker = mWorkers.erase(worker);
      } else {
        ++worker;
      }
    }
  }
  for (std::thread& worker : ending) worker.join();
}

void AVCTunnelProxyDelegate::cancelProxyCheck() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Bumping the generation without a new call abandons the pending check, which then reports
    // nothing and places no call.
    ++mCallGeneration;
  }
  mCondition.notify_all();
}

// The caller must hold mMutex.
bool AVCTunnelProxyDelegate::abandonedLocked(uint64_t generation) const {
  return mStopped || generation != mCallGeneration;
}

bool AVCTunnelProxyDelegate::abandoned(uint64_t generation) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return abandonedLocked(generation);
}

void AVCTunnelProxyDelegate::reportStatus(int status, uint64_t generation) {
  std::shared_ptr<IAVCCallbackDispatch> dispatch;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // The page has moved on from an abandoned call: a status now would be read as the new one's.
    if (abandonedLocked(generation)) return;
    dispatch = mAVCDispatch;
  }
  // The second argument is always -1 here.
  if (dispatch) dispatch->callStatus(status, -1);
}

int AVCTunnelProxyDelegate::startTunnelCall(CallAddress callee,
                                            std::map<std::string, std::string> params) {
  TL_DEBUG_LOG("tunnel", "Starting a tunnel call: " << callee);
  std::shared_ptr<QENWrapper> engine;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mParams = params;
    engine = mAVCClient;
    // A new call abandons the one still checking its proxy, so that its pending prompt does not
    // hold this one back.
    generation = ++mCallGeneration;
  }
  mCondition.notify_all();
  // The server is the callee's host (after the user part's last '@', so a password that holds
  // one never names it); a callee without "tunnel:" names its server the same way.
  std::string server(callee.host());
  // Example: a callee with no port gives "443".
  const std::string port = callee.port().empty() ? kDefaultTunnelPort : std::string(callee.port());
  CallAddress rest = callee.tunnelTarget();
  if (engine) engine->setHttpTunnelVars(server, port);
  TL_DEBUG_LOG("tunnel", "We'll check for proxy support from worker-thread and will place a call later.");
  // Workers of earlier calls that have ended are joined here, so they do not pile up.
  joinWorkers(false);
  std::lock_guard<std::mutex> lock(mWorkersMutex);
  // The worker's last step waits for mWorkersMutex, so it is listed before it can be ended.
  mWorkers.push_back(tl::platform::startThread<std::thread>([this, rest, server, params = std::move(params), generation] {
    try {
      checkProxyAndStartCall(rest, server, params, generation);
    } catch (const std::exception& e) {
      TL_ERROR_LOG("tunnel", "The tunnelled call's proxy check failed: " << e.what());
    }
    std::lock_guard<std::mutex> ended(mWorkersMutex);
    mEndedWorkers.push_back(std::this_thread::get_id());
  }));
  // Always 0: the check's result only arrives later as a status.
  return 0;
}

// The check's questions, bound to the call they serve.
class AVCTunnelProxyDelegate::CheckHost : public TunnelProxyCheck::Host {
 public:
  // Holds a reference to the delegate and lives on the worker's stack in checkProxyAndStartCall;
  // each question is bound to the generation of the call that made it.
  CheckHost(AVCTunnelProxyDelegate& delegate, uint64_t generation)
      : mDelegate(delegate), mGeneration(generation) {}
  AgentAnswer askAgent(const std::string& url, ProxySettingsMap& settings) override {
    return mDelegate.askAgent(url, settings, mGeneration);
  }
  void askCredentials(std::string& username, std::string& password) override {
    mDelegate.waitForProxyCredentials(username, password, mGeneration);
  }
  bool abandoned() const override { return mDelegate.abandoned(mGeneration); }

 private:
  AVCTunnelProxyDelegate& mDelegate;
  const uint64_t mGeneration;
};

int AVCTunnelProxyDelegate::checkProxyAndStartCall(CallAddress callee, std::string server,
                                                   std::map<std::string, std::string> params,
                                                   uint64_t generation) {
  // Checks run one at a time; a call abandoned while waiting for this lock returns -1 without any
  // report.
  std::lock_guard<std::mutex> oneCheckAtATime(mWorkerMutex);
  if (abandoned(generation)) return -1;
  if (server.empty()) {
    TL_ERROR_LOG("tunnel", "The tunnel callee names no server: " << callee);
    reportStatus(kStatusProxyCheckFailed, generation);
    return -1;
  }
  CheckHost host(*this, generation);
  TunnelProxyCheck check(server, params, *mProber, *mCache, mOptions.wpad, host);
  const TunnelProxyCheck::Outcome outcome = check.run();
  // kAbandoned reports nothing; kFailed reports kStatusProxyCheckFailed; kSettled places the call
  // only if the proxy could be applied; kDirect places it without proxy settings.
  switch (outcome.route) {
    case TunnelProxyCheck::Outcome::Route::kAbandoned:
      return outcome.result;
    case TunnelProxyCheck::Outcome::Route::kFailed:
      reportStatus(kStatusProxyCheckFailed, generation);
      return outcome.result;
    case TunnelProxyCheck::Outcome::Route::kSettled:
      if (!applyProxySettings(outcome.proxy, generation)) return outcome.result;
      break;
    case TunnelProxyCheck::Outcome::Route::kDirect:
      break;
  }
  placeCall(callee, generation);
  return outcome.result;
}

TunnelProxyCheck::Host::AgentAnswer AVCTunnelProxyDelegate::askAgent(const std::string& url,
                                                                     ProxySettingsMap& settings,
                                                                     uint64_t generation) {
  using AgentAnswer = TunnelProxyCheck::Host::AgentAnswer;
  std::shared_ptr<BrowserAgent> agent;
  uint64_t request = 0;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    agent = mAgent;
    // Each question gets a new request number, and the previous answer is cleared, so an answer
    // that arrives late for an earlier question cannot satisfy this one.
    request = ++mAgentRequest;
    mSettingsReceived = false;
    mProxySettings.clear();
  }
  if (!agent) {
    // Nobody to ask: an answer would never come, so go on as if none was known.
    TL_LOG_AS(TL_INFO, "tunnel", TunnelProxyCheck::kLogFunction,
              "Sent to detecting the proxy: false (no browser agent)");
    return AgentAnswer::kNoAgent;
  }
  // The agent's callback holds only a weak reference, so an answer after the delegate is gone is
  // dropped; this needs the delegate to be owned by a shared_ptr, or every answer is dropped.
  std::weak_ptr<AVCTunnelProxyDelegate> weak = weak_from_this();
  agent->detectProxySettings(url, [weak, request](ProxySettingsMap answer) {
    if (auto self = weak.lock()) self->handleAnswer(request, std::move(answer));
  });
  // The agent may answer on its own thread before this lock is taken; since handleAnswer sets
  // mSettingsReceived under mMutex, the wait's predicate still sees it.
  std::unique_lock<std::mutex> lock(mMutex);
  TL_LOG_AS(TL_INFO, "tunnel", TunnelProxyCheck::kLogFunction,
            "Sent to detecting the proxy: " << boolText(mSettingsReceived));
  const bool answered = mCondition.wait_for(lock, mOptions.agentAnswerTimeout, [&] {
    return mSettingsReceived || abandonedLocked(generation);
  });
  // Abandonment is tested before the answer, so a stop or newer call wins even when settings
  // arrived.
  if (abandonedLocked(generation)) return AgentAnswer::kAbandoned;
  if (!answered) {
    lock.unlock();
    TL_LOG_AS(TL_WARN, "tunnel", TunnelProxyCheck::kLogFunction,
              "No proxy answer for " << url << " within "
                                               << mOptions.agentAnswerTimeout.count()
                                               << " ms, giving up on the call.");
    return AgentAnswer::kTimedOut;
  }
  TL_LOG_AS(TL_INFO, "tunnel", TunnelProxyCheck::kLogFunction,
            "Done with proxy detection: " << url);
  settings = mProxySettings;
  // Reset so the next question waits for a new answer.
  mSettingsReceived = false;
  return AgentAnswer::kAnswered;
}

bool AVCTunnelProxyDelegate::applyProxySettings(const ProxySettingsMap& proxy,
                                                uint64_t generation) {
  std::shared_ptr<QENWrapper> engine;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (abandonedLocked(generation)) return false;
    engine = mAVCClient;
  }
  // A false return makes checkProxyAndStartCall end without placing the call and without reporting
  // a status.
  if (!engine) return false;
  // An empty proxy map sets nothing on the engine, but the call is still placed.
  if (!proxy.empty()) {
    engine->setHttpConnectVars(valueOr(proxy, "hostname"), cutAtSemicolon(valueOr(proxy, "port")),
                               valueOr(proxy, "username"), valueOr(proxy, "password"));
  }
  return true;
}

void AVCTunnelProxyDelegate::placeCall(const CallAddress& callee, uint64_t generation) {
  std::shared_ptr<QENWrapper> engine;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Checked at the last moment, so a call abandoned during the check is never placed.
    if (abandonedLocked(generation)) return;
    engine = mAVCClient;
  }
  if (engine) engine->startCall(callee);
}

// Runs on whatever thread the agent answers on; each entry is logged, with the value masked when
// LogRedaction::namesSecret flags its key.
void AVCTunnelProxyDelegate::handleAnswer(uint64_t request, ProxySettingsMap settings) {
  TL_DEBUG_LOG("tunnel", "Proxy settings sent");
  for (const auto& entry : settings) {
    // The pair is streamed as two texts, so a secret's name does not mask the value after it.
    TL_DEBUG_LOG("tunnel", "Proxy: Key, Value: " << entry.first << ", "
                                                 << (LogRedaction::namesSecret(entry.first) ? LogRedaction::kMask
                                                                                            : entry.second));
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // A late answer to an earlier request (one that already timed out) is not this request's.
    if (request != mAgentRequest) return;
    mProxySettings = std::move(settings);
    mSettingsReceived = true;
  }
  mCondition.notify_all();
}

// The proxy text is ignored; the wait is bound to the generation current at the moment of the
// call.
void AVCTunnelProxyDelegate::waitForProxyCredentials(std::string /*proxy*/, std::string& username,
                                                     std::string& password) {
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    generation = mCallGeneration;
  }
  waitForProxyCredentials(username, password, generation);
}

void AVCTunnelProxyDelegate::waitForProxyCredentials(std::string& username, std::string& password,
                                                     uint64_t generation) {
  // Without a dispatch this returns at once and leaves username and password as they came.
  TL_INFO_LOG("tunnel", "username: " << username);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mAVCDispatch) {
      TL_ERROR_LOG("tunnel", "avcdispatch cannot be null at this stage");
      return;
    }
  }
  // The page is asked for credentials and answers through tryProxyCredentials.
  reportStatus(kStatusCredentialsWanted, generation);
  TL_DEBUG_LOG("tunnel", "Waiting for user to enter proxy credentials ...");
  std::unique_lock<std::mutex> lock(mMutex);
  // Credentials entered earlier and not yet taken satisfy this wait at once, since
  // mCredentialsEntered is reset only after use.
  const bool answered = mCondition.wait_for(lock, mOptions.credentialsAnswerTimeout, [&] {
    return mCredentialsEntered || abandonedLocked(generation);
  });
  if (!answered || abandonedLocked(generation)) {
    // Answered as a cancel: the check ends, and the worker reports 3032 unless it was abandoned.
    if (!answered)
      TL_WARN_LOG("tunnel", "No proxy credentials from the page within "
                                << mOptions.credentialsAnswerTimeout.count() << " ms.");
    username.clear();
    password.clear();
    return;
  }
  TL_DEBUG_LOG("tunnel",
               "We have got some credentials to try ...: " << mProxyUsername);
  username = mProxyUsername;
  password = mProxyPassword;
  // Reset so the next prompt waits for new credentials.
  mCredentialsEntered = false;
}

// The page's answer to a credentials prompt; it is not tied to a generation and wakes whichever
// worker is waiting.
void AVCTunnelProxyDelegate::tryProxyCredentials(const std::string& username,
                                                 const std::string& password) {
  TL_DEBUG_LOG("tunnel",
               "Trying out the proxy credentials: username:" << username);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mProxyUsername = username;
    mProxyPassword = password;
    mCredentialsEntered = true;
  }
  mCondition.notify_all();
}
