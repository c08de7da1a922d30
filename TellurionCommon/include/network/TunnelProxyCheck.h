#pragma once

#include "BrowserAgent.h"  // ProxySettingsMap
#include "WpadProxyHelper.h"

#include <map>
#include <string>

class ITunnelProber;
class TunnelProxyCache;

// One tunnelled call's proxy check: finds the route to the tunnel server and the proxy settings
// the engine needs for it. A small state machine; it tries, in this order:
//   1. Direct probe     only when the page set "probe" "true": a GET straight to the server.
//                       An answer without a 407 means no proxy is needed; the check ends there.
//   2. Cached answer    what an earlier check settled for this server, used as it is.
//   3. Browser agent    the hosting deliverable names the proxy for the server's URL. No answer
//                       within the agent's limit fails the check; no agent counts as no proxy.
//   4. WPAD             when the agent named no proxy: the network's proxy script.
//   5. Credential check when a proxy was found and the page did not set "winhttp" "false": a
//                       GET through the proxy that asks the page for credentials while the
//                       proxy wants some. A failed or cancelled check fails the call.
// What steps 3 to 5 settle (no proxy, or the proxy with the accepted credentials) goes into the
// cache for the server; a failed or abandoned check leaves the cache as it was.
//
// Thread: built, run and destroyed on the tunnelled call's worker, which run() blocks for the
// probes, the agent's answer and the page's credentials. The prober, cache, WPAD options and
// host are borrowed and must outlive the check.
class TunnelProxyCheck {
 public:
  // The check is the body of the tunnel delegate's worker, and its log lines (with those of the
  // delegate's agent question, a step of the worker's body) carry that operation's name, as they
  // always did.
  static constexpr const char* kLogFunction = "AVCTunnelProxyDelegate::checkProxyAndStartCall";

  // What the check asks of the call it serves. Called on the worker thread, inside run().
  class Host {
   public:
    enum class AgentAnswer {
      kAnswered,   // settings hold the agent's answer (empty: it knows no proxy)
      kNoAgent,    // nobody to ask: settings stay empty
      kTimedOut,   // no answer within the limit
      kAbandoned,  // the call was given up while waiting
    };
    // Asks the browser agent for the proxy of url and waits for its answer.
    virtual AgentAnswer askAgent(const std::string& url, ProxySettingsMap& settings) = 0;
    // Asks the page for the proxy's credentials and waits; both empty means none came.
    virtual void askCredentials(std::string& username, std::string& password) = 0;
    // The call was given up (a newer call, a cancel, or stop): the check ends without a status.
    virtual bool abandoned() const = 0;

   protected:
    ~Host() = default;
  };

  struct Outcome {
    enum class Route {
      kDirect,     // no proxy: the direct probe reached the server
      kSettled,    // proxy holds the settled settings (empty: no proxy)
      kFailed,     // no route: the call is given up and the page told so
      kAbandoned,  // the call was given up by others: nothing more to do or say
    };
    Route route = Route::kAbandoned;
    ProxySettingsMap proxy;
    // The last probe's error number (0 none), or -1 when the check ended without a probe's
    // answer (agent timeout, abandoned).
    int result = 0;
  };

  // server: the tunnel server's host (not empty). params: the page's parameters ("probe",
  // "winhttp").
  TunnelProxyCheck(std::string server, const std::map<std::string, std::string>& params,
                   ITunnelProber& prober, TunnelProxyCache& cache, const WpadOptions& wpad,
                   Host& host);
  TunnelProxyCheck(const TunnelProxyCheck&) = delete;
  TunnelProxyCheck& operator=(const TunnelProxyCheck&) = delete;

  // Runs the steps to their end. Once only.
  [[nodiscard]] Outcome run();

 private:
  enum class State {
    kDirectProbe,
    kCachedAnswer,
    kAskAgent,
    kWpad,
    kCredentialCheck,
    kStoreAnswer,
    kDone,
  };

  State step(State state);
  State doDirectProbe();
  State doCachedAnswer();
  State doAskAgent();
  State doWpad();
  State doCredentialCheck();
  State doStoreAnswer();
  State finish(Outcome::Route route, int result);

  const std::string mServer;
  const std::string mUrl;  // "http://" + server: the key of the agent, WPAD and the cache
  const bool mDirectProbeWanted;
  const bool mCredentialCheckWanted;
  ITunnelProber& mProber;
  TunnelProxyCache& mCache;
  const WpadOptions& mWpad;
  Host& mHost;

  ProxySettingsMap mSettings;  // what the steps found so far
  int mError = 0;              // the last probe's error number
  bool mNeedsCredentials = false;
  Outcome mOutcome;
};
