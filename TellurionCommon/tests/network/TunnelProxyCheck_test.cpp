// The tunnel's proxy check on its own: a scripted prober and host, a real cache, and for WPAD a
// real proxy script served over HTTP on 127.0.0.1 and run by pactester.
#include "ITunnelProber.h"
#include "ProxyTestPeers.h"
#include "TLLogger.h"
#include "TestEnvironment.h"
#include "TunnelProxyCache.h"
#include "TunnelProxyCheck.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

using Route = TunnelProxyCheck::Outcome::Route;
using AgentAnswer = TunnelProxyCheck::Host::AgentAnswer;
using tltest::TestHttpServer;

namespace {
const char* kServer = "tunnel.example";
const char* kUrl = "http://tunnel.example";
constexpr int kCancelled = 12017;     // the credential check's "user cancelled"
constexpr int kCannotConnect = 12029;  // a probe that reached nobody

// Answers each probe as scripted and records it as "direct <host><path>" or
// "credentials <host><path> via <proxy>". The credential check asks the prompt once when
// `promptAsked` is set, and returns what it answered as the accepted credentials.
class ScriptedProber : public ITunnelProber {
 public:
  TunnelProbeResult direct;
  TunnelProbeResult credentials;
  bool promptAsked = false;
  std::vector<std::string> calls;

  TunnelProbeResult probeDirect(const std::string& host, const std::string& path) override {
    calls.push_back("direct " + host + path);
    return direct;
  }
  TunnelProbeResult checkProxyCredentials(
      const std::string& host, const std::string& path, const std::string& proxy,
      CHttpProxyCredsHelper::CredentialsCallback prompt) override {
    calls.push_back("credentials " + host + path + " via " + proxy);
    TunnelProbeResult result = credentials;
    if (promptAsked) prompt(proxy, result.username, result.password);
    return result;
  }
};

// The call's side: a scripted agent answer and page credentials; abandons the call once the
// page was asked, when told to.
class ScriptedHost : public TunnelProxyCheck::Host {
 public:
  AgentAnswer agentAnswer = AgentAnswer::kAnswered;
  ProxySettingsMap agentSettings;
  std::string pageUser, pagePassword;
  bool abandonWhenAsked = false;
  std::vector<std::string> agentUrls;
  int credentialPrompts = 0;

  AgentAnswer askAgent(const std::string& url, ProxySettingsMap& settings) override {
    agentUrls.push_back(url);
    if (agentAnswer == AgentAnswer::kAnswered) settings = agentSettings;
    return agentAnswer;
  }
  void askCredentials(std::string& username, std::string& password) override {
    ++credentialPrompts;
    username = pageUser;
    password = pagePassword;
    if (abandonWhenAsked) mAbandoned = true;
  }
  bool abandoned() const override { return mAbandoned; }

 private:
  bool mAbandoned = false;
};

TunnelProbeResult probeResult(int error, bool needsCredentials) {
  TunnelProbeResult result;
  result.error = error;
  result.needsCredentials = needsCredentials;
  return result;
}

const ProxySettingsMap kAgentProxy{{"type", "http"}, {"hostname", "proxy.example"}, {"port", "3128;x"}};
const ProxySettingsMap kProxyWithCredentials{{"type", "http"},        {"hostname", "proxy.example"},
                                             {"port", "3128;x"},      {"username", "alice"},
                                             {"password", "tunnel-Pw1"}};
const std::string kDirectCall = std::string("direct ") + kServer + "/tunnel/TLS/SIP/5061";
const std::string kCredentialCall =
    std::string("credentials ") + kServer + "/tunnel/TLS/test/2 via proxy.example:3128";
}  // namespace

// Fails if a step of the fallback order is skipped, taken out of turn or taken when an earlier
// one settled the route; if a failed or abandoned check is cached or a settled one is not; or
// if the credentials the page gave do not reach the settled settings.
TEST(TunnelProxyCheckTest, FallbackOrder) {
  tltest::dataHome();
  struct Case {
    const char* name;
    std::map<std::string, std::string> params;
    std::optional<ProxySettingsMap> cached;  // in the cache before the check
    TunnelProbeResult direct;
    AgentAnswer agent;
    ProxySettingsMap agentSettings;
    TunnelProbeResult credentials;
    bool promptAsked;
    bool abandonWhenAsked;
    // Expected:
    Route route;
    int result;
    std::vector<std::string> probes;
    bool agentAsked;
    bool wpadAsked;
    int prompts;
    ProxySettingsMap proxy;
    std::optional<ProxySettingsMap> cachedAfter;
  };
  const Case cases[] = {
      {"direct probe reaches the server", {{"probe", "true"}}, std::nullopt, probeResult(0, false),
       AgentAnswer::kAnswered, kAgentProxy, {}, false, false,
       Route::kDirect, 0, {kDirectCall}, false, false, 0, {}, std::nullopt},
      {"direct probe meets a 407, the agent's proxy is checked", {{"probe", "true"}}, std::nullopt,
       probeResult(0, true), AgentAnswer::kAnswered, kAgentProxy, probeResult(0, false), false, false,
       Route::kSettled, 0, {kDirectCall, kCredentialCall}, true, false, 0, kAgentProxy, kAgentProxy},
      {"no probe asked for: the cached answer is used as it is", {}, kAgentProxy, {},
       AgentAnswer::kAnswered, {}, {}, false, false,
       Route::kSettled, 0, {}, false, false, 0, kAgentProxy, kAgentProxy},
      {"a failed direct probe still uses the cached answer", {{"probe", "true"}}, ProxySettingsMap{},
       probeResult(kCannotConnect, false), AgentAnswer::kAnswered, kAgentProxy, {}, false, false,
       Route::kSettled, kCannotConnect, {kDirectCall}, false, false, 0, {}, ProxySettingsMap{}},
      {"no proxy anywhere", {}, std::nullopt, {}, AgentAnswer::kAnswered, {}, {}, false, false,
       Route::kSettled, 0, {}, true, true, 0, {}, ProxySettingsMap{}},
      {"no agent counts as no proxy", {}, std::nullopt, {}, AgentAnswer::kNoAgent, kAgentProxy, {},
       false, false, Route::kSettled, 0, {}, true, true, 0, {}, ProxySettingsMap{}},
      {"the agent does not answer in time", {}, std::nullopt, {}, AgentAnswer::kTimedOut, {}, {},
       false, false, Route::kFailed, -1, {}, true, false, 0, {}, std::nullopt},
      {"the call is given up while the agent is asked", {}, std::nullopt, {},
       AgentAnswer::kAbandoned, {}, {}, false, false,
       Route::kAbandoned, -1, {}, true, false, 0, {}, std::nullopt},
      {"the proxy wants credentials and the page gives them", {}, std::nullopt, {},
       AgentAnswer::kAnswered, kAgentProxy, probeResult(0, true), true, false,
       Route::kSettled, 0, {kCredentialCall}, true, false, 1, kProxyWithCredentials, kProxyWithCredentials},
      {"the credential check ends cancelled", {}, std::nullopt, {}, AgentAnswer::kAnswered,
       kAgentProxy, probeResult(kCancelled, true), true, false,
       Route::kFailed, kCancelled, {kCredentialCall}, true, false, 1, {}, std::nullopt},
      {"the call is given up while the page is asked", {}, std::nullopt, {},
       AgentAnswer::kAnswered, kAgentProxy, probeResult(0, true), true, true,
       Route::kAbandoned, -1, {kCredentialCall}, true, false, 1, {}, std::nullopt},
      {"without the credential check a failed probe does not stop the call",
       {{"probe", "true"}, {"winhttp", "false"}}, std::nullopt, probeResult(kCannotConnect, false),
       AgentAnswer::kAnswered, kAgentProxy, {}, false, false,
       Route::kSettled, kCannotConnect, {kDirectCall}, true, false, 0, kAgentProxy, kAgentProxy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedProber prober;
    prober.direct = c.direct;
    prober.credentials = c.credentials;
    prober.credentials.username.clear();
    prober.credentials.password.clear();
    prober.promptAsked = c.promptAsked;
    ScriptedHost host;
    host.agentAnswer = c.agent;
    host.agentSettings = c.agentSettings;
    host.pageUser = "alice";
    host.pagePassword = "tunnel-Pw1";
    host.abandonWhenAsked = c.abandonWhenAsked;
    TunnelProxyCache cache;
    if (c.cached) cache.store(kUrl, *c.cached);
    int wpadAsked = 0;
    WpadOptions wpad;
    wpad.discover = [&wpadAsked] {
      ++wpadAsked;
      return std::string();  // this network has no WPAD
    };

    TunnelProxyCheck check(kServer, c.params, prober, cache, wpad, host);
    const TunnelProxyCheck::Outcome outcome = check.run();

    EXPECT_EQ(c.route, outcome.route);
    EXPECT_EQ(c.result, outcome.result);
    EXPECT_EQ(c.probes, prober.calls);
    EXPECT_EQ(c.agentAsked ? std::vector<std::string>{kUrl} : std::vector<std::string>{},
              host.agentUrls);
    EXPECT_EQ(c.wpadAsked ? 1 : 0, wpadAsked);
    EXPECT_EQ(c.prompts, host.credentialPrompts);
    if (outcome.route == Route::kSettled) {
      EXPECT_EQ(c.proxy, outcome.proxy);
    }
    EXPECT_EQ(c.cachedAfter, cache.find(kUrl));
  }
}

// Fails if WPAD is not asked when the agent names no proxy, or if the proxy that the network's
// script names is not the one checked (an IPv6 address in brackets) and settled.
TEST(TunnelProxyCheckTest, WpadNamesTheProxyWhenTheAgentKnowsNone) {
  tltest::dataHome();
  TestHttpServer wpadServer([](const std::string& target, const std::string&) {
    TestHttpServer::Reply reply;
    if (target == "/wpad.dat") {
      reply.body = "function FindProxyForURL(url, host) {\n"
                   "  if (shExpMatch(url, 'http://tunnel.*')) return 'PROXY [::1]:3128';\n"
                   "  return 'DIRECT';\n"
                   "}\n";
    } else {
      reply.status = 404;
    }
    return reply;
  });
  WpadOptions wpad;
  const std::string location =
      "http://127.0.0.1:" + std::to_string(wpadServer.port()) + "/wpad.dat";
  wpad.discover = [location] { return location; };
  ScriptedProber prober;
  ScriptedHost host;  // the agent answers with no proxy
  TunnelProxyCache cache;

  TunnelProxyCheck check(kServer, {}, prober, cache, wpad, host);
  const TunnelProxyCheck::Outcome outcome = check.run();

  EXPECT_EQ(Route::kSettled, outcome.route);
  EXPECT_EQ(std::vector<std::string>{kUrl}, host.agentUrls);
  EXPECT_EQ(std::vector<std::string>{std::string("credentials ") + kServer +
                                     "/tunnel/TLS/test/2 via [::1]:3128"},
            prober.calls);
  EXPECT_EQ("::1", outcome.proxy.count("hostname") ? outcome.proxy.at("hostname") : "");
  EXPECT_EQ("3128", outcome.proxy.count("port") ? outcome.proxy.at("port") : "");
  EXPECT_EQ(std::optional<ProxySettingsMap>(outcome.proxy), cache.find(kUrl));
}

// Fails if the check's lines stop carrying the name of the delegate's operation whose steps they
// are, the name by which the log's readers find a tunnelled call's proxy check.
TEST(TunnelProxyCheckTest, LinesCarryTheWorkerOperationName) {
  tltest::dataHome();
  ScriptedProber prober;
  prober.direct = probeResult(kCannotConnect, false);
  prober.credentials = probeResult(kCancelled, false);
  ScriptedHost host;
  host.agentSettings = kAgentProxy;
  TunnelProxyCache cache;
  WpadOptions wpad;
  wpad.discover = [] { return std::string(); };

  TunnelProxyCheck check("logname.example", {{"probe", "true"}}, prober, cache, wpad, host);
  EXPECT_EQ(Route::kFailed, check.run().route);

  const std::string text = tltest::readLog(tltest::openLogPath());
  for (const char* line : {R"(Try to do a DIRECT probe)", R"(remote host logname\.example)",
                           R"(Error = 12017 retrieving)"}) {
    SCOPED_TRACE(line);
    const std::regex prefixed(
        std::string(R"(- AVCTunnelProxyDelegate::checkProxyAndStartCall\]\t)") + line);
    EXPECT_TRUE(std::regex_search(text, prefixed));
  }
}
