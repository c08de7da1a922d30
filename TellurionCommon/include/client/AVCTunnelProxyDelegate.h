#pragma once

#include "BrowserAgent.h"  // ProxySettingsMap
#include "CallAddress.h"
#include "ITunnelProber.h"
#include "TunnelProxyCache.h"
#include "TunnelProxyCheck.h"
#include "WpadProxyHelper.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class IAVCCallbackDispatch;
class QENWrapper;

// Places calls through the media engine's HTTP tunnel. startTunnelCall points the engine at the
// tunnel server named in the callee; a worker thread then finds the route to that server with a
// TunnelProxyCheck (its class comment gives the order: direct probe, cached answer, the
// BrowserAgent, WPAD, credential check), gives the engine the proxy settings and places the
// call. Page statuses: 3033 each time credentials are wanted, 3032 when the proxy check fails
// (the call is abandoned). What the checks settled is kept per server for the delegate's life.
//
// Ownership: create only with std::make_shared; the agent's callback holds only a weak reference.
// The delegate owns its workers: stop() and the destructor end every wait of a worker at once and
// join the workers. Neither may run on a worker (inside a status callback).
// Threads: the setters, startTunnelCall, tryProxyCredentials and stop on any
// thread; one worker per tunnelled call, serialised (one proxy check at a time); the
// agent may answer on any thread. Statuses are reported on the worker thread, never after stop().
class AVCTunnelProxyDelegate : public std::enable_shared_from_this<AVCTunnelProxyDelegate> {
 public:
  struct Options {
    // How long the worker waits for the agent's proxy answer before giving up with 3032.
    std::chrono::milliseconds agentAnswerTimeout{30000};
    // How long a credentials prompt waits for the page's answer before the call is given up
    // with 3032: time for a person to read the prompt and type; beyond it nobody is answering,
    // and the pending prompt would hold back every later tunnelled call.
    std::chrono::milliseconds credentialsAnswerTimeout{120000};
    // How WPAD finds and runs the network's proxy script when the agent names no proxy.
    WpadOptions wpad;
    // The HTTP probes toward the tunnel server; null: the real ones (HttpTunnelProber).
    std::shared_ptr<ITunnelProber> prober;
    // What the checks settled per server; null: one of the delegate's own. Shared only so that
    // Options stay copyable; pass one to several delegates to let them share their answers.
    std::shared_ptr<TunnelProxyCache> cache;
  };

  static constexpr int kStatusProxyCheckFailed = 3032;
  static constexpr int kStatusCredentialsWanted = 3033;

  AVCTunnelProxyDelegate();
  explicit AVCTunnelProxyDelegate(Options options);
  ~AVCTunnelProxyDelegate();
  AVCTunnelProxyDelegate(const AVCTunnelProxyDelegate&) = delete;
  AVCTunnelProxyDelegate& operator=(const AVCTunnelProxyDelegate&) = delete;

  // Null throws std::invalid_argument "agent" / "avcDispatch" / "avcClient"; the stored one stays.
  void setAgent(std::shared_ptr<BrowserAgent> agent);
  void setAVCDispatch(std::shared_ptr<IAVCCallbackDispatch> avcDispatch);
  void setAVCClient(std::shared_ptr<QENWrapper> avcClient);

  // callee: "tunnel:" [user part "@"] host [":" port]. Sets the engine's tunnel to its host and
  // port (443 by default) and starts the worker, which places the call to its tunnelTarget();
  // always 0. Page parameters read: "probe" ("true": try a direct connection first) and
  // "winhttp" ("false": no proxy-credential check).
  int startTunnelCall(CallAddress callee, std::map<std::string, std::string> params);

  // The worker's body: finds the route to server and places the call to callee. generation is
  // the call's number from startTunnelCall; once a later call or a cancel has moved past it, the
  // worker ends without a status or a call.
  int checkProxyAndStartCall(CallAddress callee, std::string server,
                             std::map<std::string, std::string> params, uint64_t generation);

  // Asks the page for proxy credentials (status 3033) and waits for tryProxyCredentials; both
  // texts come back empty when the user cancelled, no answer came within
  // Options::credentialsAnswerTimeout, the call was abandoned or the delegate was stopped.
  // Worker thread.
  void waitForProxyCredentials(std::string proxy, std::string& username, std::string& password);

  // The page's answer to 3033. Both texts empty means the user cancelled.
  void tryProxyCredentials(const std::string& username, const std::string& password);

  // Abandons the tunnelled call whose proxy check is in progress, if any: a pending credentials
  // prompt returns as cancelled, and that call reports no status and is not placed. The client
  // calls it when the page starts another call or stops the call; startTunnelCall does it too.
  void cancelProxyCheck();

  // Ends every wait of a worker and joins the workers; no status is reported and no call placed
  // after it returns.
  void stop();

 private:
  // The check's questions to this delegate for the call of one generation.
  class CheckHost;

  void waitForProxyCredentials(std::string& username, std::string& password, uint64_t generation);
  // Asks the agent for url's proxy and waits for the answer (TunnelProxyCheck::Host::askAgent).
  TunnelProxyCheck::Host::AgentAnswer askAgent(const std::string& url, ProxySettingsMap& settings,
                                               uint64_t generation);
  // Gives the engine the settled proxy; false when the call was abandoned or has no engine.
  bool applyProxySettings(const ProxySettingsMap& proxy, uint64_t generation);
  void placeCall(const CallAddress& callee, uint64_t generation);
  void handleAnswer(uint64_t request, ProxySettingsMap settings);
  void reportStatus(int status, uint64_t generation);
  // Stopped, or the call of `generation` was abandoned.
  bool abandoned(uint64_t generation) const;
  bool abandonedLocked(uint64_t generation) const;
  // Joins the workers that have ended, or all of them.
  void joinWorkers(bool all);

  const Options mOptions;
  const std::shared_ptr<ITunnelProber> mProber;   // never null
  const std::shared_ptr<TunnelProxyCache> mCache;  // never null
  std::mutex mWorkerMutex;  // one proxy check at a time

  std::mutex mWorkersMutex;
  std::vector<std::thread> mWorkers;              // guarded by mWorkersMutex
  std::vector<std::thread::id> mEndedWorkers;     // guarded by mWorkersMutex; not yet joined

  mutable std::mutex mMutex;
  std::condition_variable mCondition;             // used with mMutex
  std::shared_ptr<QENWrapper> mAVCClient;         // guarded by mMutex
  std::shared_ptr<IAVCCallbackDispatch> mAVCDispatch;  // guarded by mMutex
  std::shared_ptr<BrowserAgent> mAgent;           // guarded by mMutex
  std::map<std::string, std::string> mParams;     // guarded by mMutex
  ProxySettingsMap mProxySettings;                // guarded by mMutex
  bool mSettingsReceived = false;                 // guarded by mMutex
  uint64_t mAgentRequest = 0;                     // guarded by mMutex; numbers the agent requests
  bool mCredentialsEntered = false;               // guarded by mMutex
  std::string mProxyUsername;                     // guarded by mMutex
  std::string mProxyPassword;                     // guarded by mMutex
  bool mStopped = false;                          // guarded by mMutex
  // Numbers the tunnelled calls; a cancel moves it on too. Guarded by mMutex.
  uint64_t mCallGeneration = 0;
};
