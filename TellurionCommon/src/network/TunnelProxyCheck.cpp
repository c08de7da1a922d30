/*
 * Decides how a tunnel connection reaches mServer: directly, through a cached or newly found
 * proxy, or not at all. run drives a state machine through these steps: an optional direct probe,
 * the per-URL cache, the host's agent, WPAD when the agent gave nothing, an optional credential
 * check through the proxy, and finally storing the answer. The members mSettings, mError and
 * mNeedsCredentials carry results between the steps. Every path ends in finish, which records the
 * route and result in mOutcome.
 */
#include "TunnelProxyCheck.h"

#include "ITunnelProber.h"
#include "TLLogger.h"
#include "TLSystemUtility.h"
#include "TunnelProxyCache.h"

namespace {
constexpr const char* kLogCategory = "tunnel";
// The tunnel server's own paths: one that answers a direct connection, one that a proxy must
// let through for the tunnel to work.
constexpr const char* kDirectProbePath = "/tunnel/TLS/SIP/5061";
constexpr const char* kCredentialTestPath = "/tunnel/TLS/test/2";
constexpr const char* kUrlPrefix = "http://";

const char* boolText(bool value) { return value ? "true" : "false"; }

std::string valueOr(const ProxySettingsMap& map, const std::string& key) {
  const auto found = map.find(key);
  return found == map.end() ? "" : found->second;
}

std::string paramOr(const std::map<std::string, std::string>& params, const std::string& key) {
  const auto found = params.find(key);
  return found == params.end() ? "" : found->second;
}

// An agent's port may carry more after a ";".
std::string cutAtSemicolon(const std::string& port) { return port.substr(0, port.find(';')); }
}  // namespace

TunnelProxyCheck::TunnelProxyCheck(std::string server,
                                   const std::map<std::string, std::string>& params,
                                   ITunnelProber& prober, TunnelProxyCache& cache,
                                   const WpadOptions& wpad, Host& host)
    : mServer(std::move(server)),
      mUrl(kUrlPrefix + mServer),
      mDirectProbeWanted(paramOr(params, "probe") == "true"),
      mCredentialCheckWanted(paramOr(params, "winhttp") != "false"),
      mProber(prober),
      mCache(cache),
      mWpad(wpad),
      mHost(host) {}

TunnelProxyCheck::Outcome TunnelProxyCheck::run() {
  State state = State::kDirectProbe;
  while (state != State::kDone) state = step(state);
  return mOutcome;
}

// A state value not listed here falls through to the final return and ends the run.
TunnelProxyCheck::State TunnelProxyCheck::step(State state) {
  switch (state) {
    case State::kDirectProbe:
      return doDirectProbe();
    case State::kCachedAnswer:
      return doCachedAnswer();
    case State::kAskAgent:
      return doAskAgent();
    case State::kWpad:
      return doWpad();
    case State::kCredentialCheck:
      return doCredentialCheck();
    case State::kStoreAnswer:
      return doStoreAnswer();
    case State::kDone:
      break;
  }
  return State::kDone;
}

// Sets both route and result and returns kDone, so that a step can end with "return finish(...)".
TunnelProxyCheck::State TunnelProxyCheck::finish(Outcome::Route route, int result) {
  mOutcome.route = route;
  mOutcome.result = result;
  return State::kDone;
}

// Only a clean answer (error 0 and no credential demand) ends with kDirect and result 0. An error
// or a credential demand goes on to the cache, and mError is kept. For example, probe error 5
// followed by a cache hit settles with result 5.
TunnelProxyCheck::State TunnelProxyCheck::doDirectProbe() {
  if (!mDirectProbeWanted) return State::kCachedAnswer;
  TL_LOG_AS(TL_INFO, kLogCategory, TunnelProxyCheck::kLogFunction,
            "Try to do a DIRECT probe to figure out if we can connect without proxy");
  const TunnelProbeResult probe = mProber.probeDirect(mServer, kDirectProbePath);
  mError = probe.error;
  mNeedsCredentials = probe.needsCredentials;
  TL_LOG_AS(TL_INFO, kLogCategory, TunnelProxyCheck::kLogFunction,
            "Are we getting 407? " << boolText(mNeedsCredentials)
                                            << ", Are we erroring out? error = " << mError);
  if (mError != 0 || mNeedsCredentials) return State::kCachedAnswer;
  TL_LOG_AS(TL_INFO, kLogCategory, TunnelProxyCheck::kLogFunction,
            "We have a direct connection, we are going to skip going through proxy.");
  return finish(Outcome::Route::kDirect, mError);
}

// A cached map, even an empty one, settles the outcome without any agent, WPAD or credential step.
// The result is mError, which is 0 unless the probe failed.
TunnelProxyCheck::State TunnelProxyCheck::doCachedAnswer() {
  TL_LOG_AS(TL_INFO, kLogCategory, TunnelProxyCheck::kLogFunction,
            "Are we using winHTTP library? " << boolText(mCredentialCheckWanted));
  std::optional<ProxySettingsMap> cached = mCache.find(mUrl);
  if (!cached) {
    TL_LOG_AS(TL_INFO, kLogCategory, TunnelProxyCheck::kLogFunction,
              "Proxy configuration is empty for the address: "
                           << mUrl << ", we are trying to figure it out now.");
    return State::kAskAgent;
  }
  TL_LOG_AS(TL_INFO, kLogCategory, TunnelProxyCheck::kLogFunction,
            "We already seem to have proxy configurations for the address "
                         << mUrl << " we had retrieved them already.");
  mOutcome.proxy = std::move(*cached);
  return finish(Outcome::Route::kSettled, mError);
}

// askAgent fills mSettings. Abandonment finishes as kAbandoned and a timeout as kFailed, both with
// -1. An answer or no agent goes on: empty settings fall back to WPAD, and anything else goes to
// the credential check.
TunnelProxyCheck::State TunnelProxyCheck::doAskAgent() {
  switch (mHost.askAgent(mUrl, mSettings)) {
    case Host::AgentAnswer::kAbandoned:
      return finish(Outcome::Route::kAbandoned, -1);
    case Host::AgentAnswer::kTimedOut:
      return finish(Outcome::Route::kFailed, -1);
    case Host::AgentAnswer::kAnswered:
    case Host::AgentAnswer::kNoAgent:
      break;
  }
  return mSettings.empty() ? State::kWpad : State::kCredentialCheck;
}

// No fallback location is given, so only discovery can supply a script; whatever autoDetectProxy
// leaves in mSettings goes on to the credential check.
TunnelProxyCheck::State TunnelProxyCheck::doWpad() {
  TL_LOG_AS(TL_INFO, kLogCategory, TunnelProxyCheck::kLogFunction,
            "Proxy configuration is empty, we are getting it from the autodetectproxy");
  autoDetectProxy(mUrl, TLSystemUtility::getCompanyFolder() + "wpad.dat", mSettings,
                  std::nullopt, mWpad);
  return State::kCredentialCheck;
}

// Empty settings, meaning no proxy, are stored as they are. Otherwise the proxy is written as
// host:port; for example, host "fe80::1" and port "3128;x" give "[fe80::1]:3128".
TunnelProxyCheck::State TunnelProxyCheck::doCredentialCheck() {
  TL_LOG_AS(TL_INFO, kLogCategory, TunnelProxyCheck::kLogFunction,
            "Is proxy present? = " << boolText(!mSettings.empty()));
  if (mSettings.empty()) return State::kStoreAnswer;
  const std::string host = valueOr(mSettings, "hostname");
  TL_LOG_AS(TL_INFO, kLogCategory, TunnelProxyCheck::kLogFunction,
            "Proxy Configuration from browser host, server " << host);
  // A stored port such as "3128;x" becomes "3128".
  const std::string port = cutAtSemicolon(valueOr(mSettings, "port"));
  TL_LOG_AS(TL_INFO, kLogCategory, TunnelProxyCheck::kLogFunction,
            "Proxy Configuration from browser host, port " << port);
  // An IPv6 address takes brackets before its port.
  const std::string proxy =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
  TL_LOG_AS(TL_INFO, kLogCategory, TunnelProxyCheck::kLogFunction,
            "remote host " << mServer);
  std::string username, password;
  if (mCredentialCheckWanted) {
    TunnelProbeResult check = mProber.checkProxyCredentials(
        mServer, kCredentialTestPath, proxy,
        [this](std::string, std::string& user, std::string& pw) {
          mHost.askCredentials(user, pw);
        });
    mError = check.error;
    mNeedsCredentials = check.needsCredentials;
    username = std::move(check.username);
    password = std::move(check.password);
  }
  // An abandonment by the host during the check takes precedence over any error.
  if (mHost.abandoned()) return finish(Outcome::Route::kAbandoned, -1);
  // With the check on, its error fails the call. With the check off, mError is still the direct
  // probe's, and a nonzero value only warns.
  if (mError != 0 && mCredentialCheckWanted) {
    TL_LOG_AS(TL_INFO, kLogCategory, TunnelProxyCheck::kLogFunction,
              "Error = " << mError << " retrieving and validating the credentials :(");
    return finish(Outcome::Route::kFailed, mError);
  }
  if (mError != 0) {
    // Without the check, a failed direct probe is all that is known: the call goes on anyway.
    TL_LOG_AS(TL_WARN, kLogCategory, TunnelProxyCheck::kLogFunction,
              "Credentials were retrived but we couldn't validate, we are proceeding with the call as part of legacy wininet behavior...");
  } else {
    TL_LOG_AS(TL_INFO, kLogCategory, TunnelProxyCheck::kLogFunction,
              "Credentials were retrived and validated successfuly! :)");
  }
  // Credentials come only from the check. When the demand was seen by the direct probe alone,
  // username and password are empty, so nothing is stored.
  if (mNeedsCredentials) {
    if (!username.empty() || !password.empty()) {
      mSettings["username"] = username;
      mSettings["password"] = password;
    } else {
      TL_LOG_AS(TL_INFO, kLogCategory, TunnelProxyCheck::kLogFunction,
                "We couldn't retrieve the proxy credentials, we are broke :(");
    }
  }
  return State::kStoreAnswer;
}

// The settings, empty or not, become the cached answer for mUrl, credentials included, so later
// checks for the same server settle from the cache. The result may be nonzero when the check was
// off.
TunnelProxyCheck::State TunnelProxyCheck::doStoreAnswer() {
  mCache.store(mUrl, mSettings);
  mOutcome.proxy = mSettings;
  return finish(Outcome::Route::kSettled, mError);
}
