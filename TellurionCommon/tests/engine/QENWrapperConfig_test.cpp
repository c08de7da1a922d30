#include "QENSimHarness.h"
#include "QENWrapper.h"
#include "TLLogger.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using qentest::QENSim;

namespace {

constexpr const char* kUnset = "<unset>";

struct Case {
  const char* name;
  std::map<std::string, std::string> params;   // page parameters given to init
  std::function<void(QENWrapper&)> settings;  // call settings after init
  std::map<int, std::string> expected;        // keys as the SDK last received them
};

void none(QENWrapper&) {}

// Fails if a combination of call settings writes a wrong key, value or call rate into the
// configuration list the SDK receives.
TEST(QENWrapperConfigTest, ConfigurationListPerCallSettings) {
  tltest::dataHome();
  QENSim sim;
  const std::map<int, std::string> defaults = {
      {40, "VNTR_QEN_TELLURION"}, {27, ""},     {2, "TCP"},    {3, "off"},   {5, "Tellurion_USER"},
      {1, ""},                    {11, "off"},  {10, "1024"},  {9, "1"},     {18, "true"},
      {28, "true"},               {19, "DEBUG"}, {54, "false"}, {26, "true"}, {41, "true"},
      {60, "false"},              {61, "false"}, {62, "false"}, {63, "true"}, {65, "false"},
      {7, kUnset},                {8, kUnset},   {20, kUnset},  {25, kUnset}, {31, kUnset},
      {45, kUnset}};
  const auto maxima = [](QENWrapper& e) { e.setMaxCallrates(2048, 1536, 768, 384); };
  const Case cases[] = {
      {"defaults", {}, none, defaults},
      {"rate: no tunnel, SVC", {}, maxima, {{10, "1536"}}},
      {"rate: tunnel, SVC", {},
       [&](QENWrapper& e) {
         maxima(e);
         e.setTunnelMode(true);
       },
       {{10, "384"}}},
      {"rate: tunnel, no SVC", {},
       [&](QENWrapper& e) {
         maxima(e);
         e.enableSVC(false);
         e.setTunnelMode(true);
       },
       {{10, "768"}, {18, "false"}}},
      {"rate: no tunnel, no SVC", {},
       [&](QENWrapper& e) {
         e.enableSVC(false);
         maxima(e);
       },
       {{10, "2048"}}},
      {"rate: the page's own call rate stands", {{"callrate", "900"}},
       [&](QENWrapper& e) {
         maxima(e);
         e.setTunnelMode(true);
       },
       {{10, "900"}}},
      {"encrypted", {}, [](QENWrapper& e) { e.encryptCall(true); },
       {{2, "TLS"}, {3, "off"}, {1, "Lymv_Isjtno"}, {11, "auto"}}},
      {"encrypted, then not", {},
       [](QENWrapper& e) {
         e.encryptCall(true);
         e.encryptCall(false);
       },
       {{2, "TCP"}, {3, "off"}, {1, ""}, {11, "off"}}},
      {"HTTP tunnel with SVC on", {},
       [](QENWrapper& e) { EXPECT_EQ(e.setHttpTunnelVars("tunnel.example.com", "443"), 0); },
       {{45, "true"}, {46, "tunnel.example.com"}, {47, "443"}, {48, "tunnel.example.com"},
        {49, "443"}, {50, "TCP/RTP/AVP"}, {51, "true"}, {18, "false"}, {10, "512"}}},
      {"HTTP proxy with a domain user", {},
       [](QENWrapper& e) {
         EXPECT_EQ(e.setHttpConnectVars("proxy.example.com", "3128", "CORP\\ann", "pw"), 0);
       },
       {{31, "true"}, {32, "proxy.example.com"}, {33, "3128"}, {36, "proxy.example.com"},
        {37, "3128"}, {34, "ann"}, {38, "ann"}, {35, "pw"}, {39, "pw"}}},
      {"HTTP proxy without a user", {},
       [](QENWrapper& e) { e.setHttpConnectVars("proxy.example.com", "3128", "", "pw"); },
       {{31, "true"}, {32, "proxy.example.com"}, {34, ""}, {35, ""}, {38, ""}, {39, ""}}},
      {"user settings", {},
       [](QENWrapper& e) {
         e.setUsername("ann");
         e.setPassword("pw");
         e.setAuthorizationName("auth");
         e.setUserAgent("agent/1");
         e.enableContent(true);
       },
       {{5, "ann"}, {8, "pw"}, {7, "auth"}, {20, "agent/1"}, {54, "true"}}},
      {"log levels", {}, [](QENWrapper& e) { e.setLogLevel("ERROR"); }, {{19, "ERROR"}}},
      {"log level is case-sensitive", {}, [](QENWrapper& e) { e.setLogLevel("warn"); },
       {{19, "DEBUG"}}},
      {"page parameters",
       {{"user", "bob"},
        {"callrate", "768"},
        {"svc", "false"},
        {"dba", "false"},
        {"lpr", "false"},
        {"bfcp", "true"},
        {"qos", "true"},
        {"pluginLogLevel", "warn"},
        {"userAgent", "ua"},
        {"qendump", "true"},
        {"forcecrash", "yes"}},
       none,
       {{5, "bob"}, {10, "768"}, {18, "false"}, {26, "false"}, {28, "false"}, {54, "true"},
        {25, "true"}, {19, "WARN"}, {20, "ua"}, {65, "true"}}},
      {"page parameters that write nothing",
       {{"svc", "TRUE"}, {"dba", "yes"}, {"user", ""}, {"pluginLogLevel", ""}, {"User", "x"}},
       none, {{18, "true"}, {26, "true"}, {5, "Tellurion_USER"}, {19, "DEBUG"}}},
      {"unknown log level from the page", {{"pluginLogLevel", "trace"}}, none, {{19, "DEBUG"}}},
      {"page parameters after init", {},
       [](QENWrapper& e) {
         e.addAppParam("user", "carol");
         e.addAppParam("qos", "false");
       },
       {{5, "carol"}, {25, "false"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.reset();
    auto engine = QENWrapper::create(qentest::sdkFolder());
    ASSERT_EQ(engine->init(c.params), 0);
    c.settings(*engine);
    for (const auto& [key, value] : c.expected) {
      EXPECT_EQ(sim.configValue(key), value) << "key " << key;
    }
    EXPECT_EQ(engine->destroy(), 0);
  }
}

// Fails if SVC given by the page changes the SVC flag that chooses the call rate, or if the
// tunnel set-up chooses its rate after switching SVC off.
TEST(QENWrapperConfigTest, CallRateFlagsChangeOnlyThroughTheirOperations) {
  tltest::dataHome();
  QENSim sim;
  auto engine = QENWrapper::create(qentest::sdkFolder());
  ASSERT_EQ(engine->init({{"svc", "false"}}), 0);
  engine->setMaxCallrates(2048, 1536, 768, 384);
  EXPECT_EQ(sim.configValue(10), "1536");  // the page's "svc" left the SVC flag on
  EXPECT_EQ(engine->setHttpTunnelVars("t.example.com", "443"), 0);
  EXPECT_EQ(sim.configValue(10), "384");
  EXPECT_TRUE(engine->isTunnelMode());
  EXPECT_EQ(engine->destroy(), 0);
}

// Fails if settings before init reach the SDK, or if page parameters after init register the
// client or hand the list over more than once.
TEST(QENWrapperConfigTest, HandOverRulesBeforeAndAfterInit) {
  tltest::dataHome();
  QENSim sim;
  auto engine = QENWrapper::create(qentest::sdkFolder());
  EXPECT_EQ(engine->setUsername("ann"), 1);
  EXPECT_EQ(engine->setCallrate(512), 1);
  EXPECT_EQ(engine->enableSVC(false), 1);
  EXPECT_EQ(engine->enableContent(true), 1);
  EXPECT_EQ(engine->encryptCall(true), 1);
  EXPECT_EQ(engine->setTunnelMode(true), 0);
  EXPECT_EQ(engine->setMaxCallrates(1, 2, 3, 4), 0);
  engine->addAppParam("user", "ann");
  EXPECT_TRUE(sim.callLog().empty());

  ASSERT_EQ(engine->init({{"callrate", "700"}, {"user", "dave"}}), 0);
  // The page parameters were in the list that Initialize received.
  EXPECT_EQ(sim.configValue(5), "dave");
  EXPECT_EQ(sim.configValue(10), "700");
  sim.clearCallLog();
  for (const char* key : {"user", "User", "svc", "unknown"}) engine->addAppParam(key, "v");
  engine->addAppParam("", "ignored");
  EXPECT_EQ(sim.calls("UpdateConfig").size(), 4u);
  EXPECT_TRUE(sim.calls("RegisterClient").empty());
  // A failed hand-over is reported to the caller unchanged.
  sim.setResult("UpdateConfig", 9);
  EXPECT_EQ(engine->setUsername("erin"), 9);
  EXPECT_EQ(engine->setCallrate(256), 9);
  sim.clearResult("UpdateConfig");
  sim.setResult("RegisterClient", 8);
  EXPECT_EQ(engine->setPassword("x"), 8);
  EXPECT_EQ(engine->setCallrate(256), 0);  // never registers
  EXPECT_EQ(engine->destroy(), 0);
}

// Fails if a page-parameter rule writes a value its rule refuses (a switch that is not exactly
// "true" or "false", an empty text), writes to another key, or passes a log level unmapped.
TEST(QENWrapperConfigTest, EachPageParameterRuleAcceptsOnlyItsValues) {
  tltest::dataHome();
  QENSim sim;
  struct Rule {
    const char* param;
    int key;
    const char* refused;   // given to init: the key keeps its default
    const char* before;    // that default
    const char* accepted;  // added after init
    const char* written;   // what the key then holds
  };
  const Rule rules[] = {
      {"user", 5, "", "Tellurion_USER", "bob", "bob"},
      {"callrate", 10, "", "1024", "768", "768"},
      {"svc", 18, "no", "true", "false", "false"},
      {"dba", 26, "False", "true", "false", "false"},
      {"lpr", 28, "0", "true", "false", "false"},
      {"bfcp", 54, "1", "false", "true", "true"},
      {"qos", 25, "on", kUnset, "false", "false"},
      {"pluginLogLevel", 19, "", "DEBUG", "error", "ERROR"},
      {"userAgent", 20, "", kUnset, "agent/2", "agent/2"},
      {"qendump", 65, "", "false", "true", "true"},
  };
  for (const Rule& r : rules) {
    SCOPED_TRACE(r.param);
    sim.reset();
    auto engine = QENWrapper::create(qentest::sdkFolder());
    ASSERT_EQ(engine->init({{r.param, r.refused}}), 0);
    EXPECT_EQ(sim.configValue(r.key), r.before);
    engine->addAppParam(r.param, r.accepted);
    EXPECT_EQ(sim.configValue(r.key), r.written);
    EXPECT_EQ(engine->destroy(), 0);
  }
}

struct RouteCase {
  const char* name;
  // The roads of successive calls, each as the client and the tunnel delegate set the engine up.
  std::vector<std::function<void(QENWrapper&)>> roads;
  bool tunnelMode;                      // the engine's flag when the last call is placed
  std::map<int, std::string> expected;  // keys of the list the last call is placed with
};

// Fails if a call is placed with any part of an earlier call's route: a proxy's credentials
// going to another proxy, a proxy kept for a call that has none, or the tunnel (keys or mode)
// kept for a direct call.
TEST(QENWrapperConfigTest, EachCallIsPlacedWithItsOwnRoute) {
  tltest::dataHome();
  QENSim sim;
  const auto throughProxyA = [](QENWrapper& e) {
    e.setHttpTunnelVars("tunnel-a.example.com", "443");
    e.setHttpConnectVars("proxy-a.example.com", "3128", "CORP\\ann", "pw-a");
  };
  const auto throughProxyBWithoutUser = [](QENWrapper& e) {
    e.setHttpTunnelVars("tunnel-b.example.com", "8443");
    e.setHttpConnectVars("proxy-b.example.com", "8080", "", "");
  };
  const auto tunnelWithoutProxy = [](QENWrapper& e) {
    e.setHttpTunnelVars("tunnel-c.example.com", "443");
  };
  const auto direct = [](QENWrapper& e) { EXPECT_EQ(e.clearHttpTunnelVars(), 0); };
  const std::map<int, std::string> noProxy = {{31, "false"}, {32, ""}, {33, ""}, {34, ""}, {35, ""},
                                              {36, ""},      {37, ""}, {38, ""}, {39, ""}};
  auto with = [](std::map<int, std::string> keys, const std::map<int, std::string>& more) {
    keys.insert(more.begin(), more.end());
    return keys;
  };
  const RouteCase cases[] = {
      {"proxy A's credentials never reach proxy B",
       {throughProxyA, throughProxyBWithoutUser},
       true,
       {{31, "true"}, {32, "proxy-b.example.com"}, {33, "8080"}, {36, "proxy-b.example.com"},
        {37, "8080"}, {34, ""}, {35, ""}, {38, ""}, {39, ""}, {45, "true"},
        {46, "tunnel-b.example.com"}}},
      {"a tunnel without a proxy drops the earlier proxy",
       {throughProxyA, tunnelWithoutProxy},
       true,
       with(noProxy, {{45, "true"}, {46, "tunnel-c.example.com"}, {47, "443"}})},
      {"a direct call drops the tunnel and its proxy",
       {throughProxyA, direct},
       false,
       with(noProxy, {{45, "false"}, {46, ""}, {47, ""}, {48, ""}, {49, ""}, {50, ""}, {51, "false"}})},
      {"a direct call first", {direct}, false, with(noProxy, {{45, "false"}, {51, "false"}})},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim.reset();
    auto engine = QENWrapper::create(qentest::sdkFolder());
    ASSERT_EQ(engine->init({}), 0);
    for (std::size_t i = 0; i < c.roads.size(); ++i) {
      if (i > 0) {
        EXPECT_EQ(engine->stopCall(), 0);
      }
      c.roads[i](*engine);
      ASSERT_EQ(engine->startCall(CallAddress("sip:meet@example.com")), 0);
    }
    EXPECT_EQ(engine->isTunnelMode(), c.tunnelMode);
    ASSERT_EQ(sim.calls("PlaceCall").size(), c.roads.size());
    for (const auto& [key, value] : c.expected) {
      EXPECT_EQ(sim.configValue(key), value) << "key " << key;
    }
    EXPECT_EQ(engine->destroy(), 0);
  }
}

// Fails if a direct call's clean-up reaches into a call under way, or makes a page's own call
// rate or a list without a route register the client again.
TEST(QENWrapperConfigTest, LeavingTheTunnelTouchesOnlyWhatItMust) {
  tltest::dataHome();
  QENSim sim;
  auto engine = QENWrapper::create(qentest::sdkFolder());
  ASSERT_EQ(engine->init({}), 0);
  engine->setCallrate(1900);
  sim.clearCallLog();
  EXPECT_EQ(engine->clearHttpTunnelVars(), 0);
  EXPECT_TRUE(sim.calls("RegisterClient").empty());
  EXPECT_EQ(engine->getConfigValue(10), "1900");

  engine->setHttpTunnelVars("tunnel.example.com", "443");
  ASSERT_EQ(engine->startCall(CallAddress("sip:meet@example.com")), 0);
  EXPECT_EQ(engine->clearHttpTunnelVars(), QENWrapper::kErrCallInProgress);
  EXPECT_TRUE(engine->isTunnelMode());
  EXPECT_EQ(engine->getConfigValue(45), "true");
  EXPECT_EQ(engine->stopCall(), 0);
  sim.clearCallLog();
  EXPECT_EQ(engine->clearHttpTunnelVars(), 0);
  EXPECT_EQ(sim.calls("RegisterClient").size(), 1u);  // registered outside the tunnel again
  EXPECT_EQ(engine->destroy(), 0);
}

// Fails if a password or secret reaches the process log in the clear.
TEST(QENWrapperConfigTest, SecretsNeverReachTheLog) {
  tltest::dataHome();
  QENSim sim;
  auto engine = QENWrapper::create(qentest::sdkFolder());
  ASSERT_EQ(engine->init({{"proxyPassword", "pw-in-init-1"}}), 0);
  engine->addAppParam("apiSecret", "pw-after-init-2");
  engine->setPassword("pw-setter-3");
  engine->setHttpConnectVars("proxy.example.com", "3128", "DOM\\ann", "pw-proxy-4");
  EXPECT_EQ(engine->destroy(), 0);
  const std::string log = tltest::readLog(tltest::openLogPath());
  ASSERT_NE(log.find("Param added. Key: proxyPassword"), std::string::npos);
  for (const char* secret : {"pw-in-init-1", "pw-after-init-2", "pw-setter-3", "pw-proxy-4"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
