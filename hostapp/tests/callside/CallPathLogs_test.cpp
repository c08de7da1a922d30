// What the real host's company folder holds after a page's call on each road a callee can take
// (placed directly, after the tunnel's auto-discovery with each of its outcomes, through the
// tunnel with no proxy, a fixed proxy or a proxy script), for each spelling of a callee that
// carries a secret; and the other outside texts that reach the host's lines on those roads (a
// proxy script's answer, the media socket's Origin header), beside ordinary texts that must be
// shown as they are.
#include "IsolatedHost.h"
#include "ProxyTestPeers.h"
#include "RawPage.h"
#include "SIPOptionsTestPeers.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {
using namespace std::chrono_literals;
using callsidetest::IsolatedHost;
using callsidetest::writeScenario;

enum class Road {
  kDirect,
  kDiscoverySuccess,
  kDiscoveryFailure,
  kUdpProbe,
  kTunnel,
  kTunnelFixedProxy,
  kTunnelScriptHttp,
  kTunnelScriptFile,
};

// The tunnel's roads are listed last.
bool tunnelled(Road road) { return road >= Road::kTunnel; }

constexpr int kConnected = 2011;
constexpr int kClosed = 2006;
constexpr int kUnreachable = 3029;
constexpr int kProxyCheckFailed = 3032;

// A proxy script's ordinary answer: a proxy that nothing needs to reach, as the tunnel's
// credential check is switched off on the roads through a proxy.
constexpr const char* kOrdinaryAnswer = "PROXY 127.0.0.1:3128; DIRECT";

struct Case {
  std::string name;  // a test name: letters and digits
  Road road = Road::kDirect;
  std::string callee;
  // Each must be found in no file of the company folder.
  std::vector<std::string> secrets;
  // Each must be found in some file, and each of `hidden` in none.
  std::vector<std::string> shown;
  std::vector<std::string> hidden;
  int status = kConnected;  // the call's outcome the page is told
  std::string pacAnswer = kOrdinaryAnswer;
  std::string scenario = "{}";
  int closeStatus = 0;  // when set, the page is also told the call ended with it
};

// Names the row in gtest's output rather than its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// A callee's spellings that carry a secret, on a SIP road and through the tunnel (a tunnel
// callee names its server with "tunnel:", else the call is not tunnelled).
struct Form {
  const char* name;
  std::string sip;
  std::string tunnel;
  std::string secret;
};

const std::vector<Form>& forms() {
  static const std::vector<Form> all = {
      {"UserPassword", "sip:alice:Leak-sip-4711@127.0.0.1", "tunnel:alice:Leak-sip-4711@127.0.0.1:443",
       "Leak-sip-4711"},
      {"BarePassword", "alice:Leak-bare-4711@127.0.0.1", "tunnel:alice:Leak-bare-4711@127.0.0.1",
       "Leak-bare-4711"},
      // The host is after the last '@': a reader that takes the first one shows the password's
      // tail as the host ("ssLeak-at-4711@127.0.0.1").
      {"AtInPassword", "sip:alice:p@ssLeak-at-4711@127.0.0.1", "tunnel:bob:p@ssLeak-at-4711@127.0.0.1:443",
       "Leak-at-4711"},
      {"PinParameter", "sip:alice@127.0.0.1:5060;pin=Leak-pin-4711", "tunnel:bob@127.0.0.1:443;pin=Leak-pin-4711",
       "Leak-pin-4711"},
      // An escaped colon in the user part still divides a user from a password.
      {"EscapedColon", "sip:alice%3ALeak-pct-4711@127.0.0.1", "tunnel:alice%3ALeak-pct-4711@127.0.0.1:443",
       "Leak-pct-4711"},
  };
  return all;
}

struct RoadName {
  Road road;
  const char* name;
};
constexpr RoadName kRoads[] = {
    {Road::kDirect, "Direct"},
    {Road::kDiscoverySuccess, "DiscoverySuccess"},
    {Road::kDiscoveryFailure, "DiscoveryFailure"},
    {Road::kUdpProbe, "UdpProbe"},
    {Road::kTunnel, "Tunnel"},
    {Road::kTunnelFixedProxy, "TunnelFixedProxy"},
    {Road::kTunnelScriptHttp, "TunnelScriptHttp"},
    {Road::kTunnelScriptFile, "TunnelScriptFile"},
};

Case row(std::string name, Road road, std::string callee) {
  Case c;
  c.name = std::move(name);
  c.road = road;
  c.callee = std::move(callee);
  return c;
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const RoadName& road : kRoads) {
    for (const Form& form : forms()) {
      Case c = row(std::string(road.name) + form.name, road.road, tunnelled(road.road) ? form.tunnel : form.sip);
      c.secrets = {form.secret};
      // The engine's discovery fails; with "no media port" the client probes the callee itself.
      if (road.road == Road::kDiscoveryFailure) {
        c.scenario = R"({"autoDiscovery":{"status":0,"reason":"TIMEOUT"}})";
        c.status = kUnreachable;
      }
      if (road.road == Road::kUdpProbe) c.scenario = R"({"autoDiscovery":{"status":0,"reason":"DISCOVERY_ERROR_NO_MEDIA_PORT"}})";
      // The server the discovery and the tunnel go to is the host after the user part, whatever
      // the password holds.
      if (tunnelled(road.road)) c.shown = {"setHttpTunnelVars(127.0.0.1:443"};
      else if (road.road != Road::kDirect) c.shown = {"destAddress: 127.0.0.1;"};
      all.push_back(c);
    }
  }
  // The product's own "tunnel:" form is no user and password, on every tunnel road.
  for (const Road road : {Road::kTunnel, Road::kTunnelFixedProxy, Road::kTunnelScriptHttp, Road::kTunnelScriptFile}) {
    Case c = row(std::string(kRoads[static_cast<int>(road)].name) + "OrdinaryCallee", road, "tunnel:alice@127.0.0.1:443");
    c.shown = {"tunnel:alice@127.0.0.1:443", "setHttpTunnelVars(127.0.0.1:443"};
    c.hidden = {"tunnel:*****"};
    all.push_back(c);
  }
  // Nor is the H.323 form of a callee, where it is shown as the page sent it (the engine hands
  // the SDK "sip:h323:alice@...", which a SIP reader reads as a user and a password).
  {
    Case c = row("DirectH323Callee", Road::kDirect, "h323:alice@127.0.0.1");
    c.shown = {"h323:alice@127.0.0.1"};
    c.hidden = {"\"h323:*****", " h323:*****", "\th323:*****"};
    all.push_back(c);
  }
  // A proxy script's answer naming a proxy with its credentials.
  for (const Road road : {Road::kTunnelScriptHttp, Road::kTunnelScriptFile}) {
    Case c = row(std::string(kRoads[static_cast<int>(road)].name) + "AnswerWithPassword", road, "tunnel:bob@127.0.0.1:443");
    c.secrets = {"Leak-answer-4711"};
    c.pacAnswer = "PROXY http://bob:Leak-answer-4711@proxy.example:8080; DIRECT";
    all.push_back(c);
  }
  // Display names from the engine are names: a colon and an '@' in them are no password.
  {
    Case c = row("DirectDisplayNames", Road::kDirect, "sip:room@127.0.0.1");
    c.scenario = R"({"calls":{"default":{"outcome":"connect","afterConnect":[
        {"delayMs":10,"type":8,"reason":"HANGUP","callerDisplayName":"Support: help@corp.example",
         "remoteVideoDisplayName":"Bob (Sales): bob@example.com"}]}}})";
    c.closeStatus = kClosed;
    c.shown = {"Support: help@corp.example", "Bob (Sales): bob@example.com"};
    c.hidden = {"Support:*****", "Sales):*****"};
    all.push_back(c);
  }
  return all;
}

std::string message(const std::string& name, const std::string& params) {
  return R"({"target":"avcClient","name":")" + name + R"(","params":)" + params + "}";
}

std::string addParam(const std::string& key, const std::string& value) {
  return message("addParam", R"({"key":")" + key + R"(","value":")" + value + R"("})");
}

// The status of a "callStatus" event, or nothing for another message.
std::optional<int> statusOf(const std::string& event) {
  static const std::regex kStatus(R"RE("name":"callStatus","params":\{"status":(-?\d+))RE");
  std::smatch match;
  if (!std::regex_search(event, match, kStatus)) return std::nullopt;
  return std::stoi(match[1]);
}

// Every line of the company folder's files that holds `text`, as "file: line".
std::vector<std::string> linesHolding(const std::vector<std::pair<std::string, std::string>>& files,
                                      const std::string& text) {
  std::vector<std::string> found;
  for (const auto& [path, content] : files) {
    for (std::size_t at = content.find(text); at != std::string::npos; at = content.find(text, at + 1)) {
      const std::size_t start = content.rfind('\n', at) == std::string::npos ? 0 : content.rfind('\n', at) + 1;
      const std::size_t end = std::min(content.find('\n', at), content.size());
      found.push_back(path + ": " + content.substr(start, end - start));
      at = end;
    }
  }
  return found;
}

// The peers a road needs, living for one host's session.
struct RoadPeers {
  explicit RoadPeers(const Case& c) {
    const std::string script =
        "function FindProxyForURL(url, host) { return \"" + c.pacAnswer + "\"; }\n";
    switch (c.road) {
      case Road::kUdpProbe:
        // The probe goes to the callee's host on SIP's port.
        sip.emplace([](const std::string& request) { return siptest::okAnswerTo(request); }, false, 5060);
        break;
      case Road::kTunnelFixedProxy:
        // The proxy the detector finds in the environment.
        environment = {"http_proxy=http://127.0.0.1:3128"};
        break;
      case Road::kTunnelScriptHttp:
        scripts.emplace([script](const std::string&, const std::string&) {
          tltest::TestHttpServer::Reply reply;
          reply.body = script;
          reply.headers = "Content-Type: application/x-ns-proxy-autoconfig\r\n";
          return reply;
        });
        pacUrl = "http://127.0.0.1:" + std::to_string(scripts->port()) + "/proxy.pac";
        break;
      case Road::kTunnelScriptFile: {
        const std::string path = tltest::makeTempDir("pac") + "/proxy.pac";
        std::ofstream(path) << script;
        pacUrl = "file://" + path;
        break;
      }
      default:
        break;
    }
    environment.push_back("QENSIM_SCENARIO=" + writeScenario(c.scenario));
  }

  std::string pacUrl;
  std::vector<std::string> environment;
  std::optional<siptest::UdpPeer> sip;
  std::optional<tltest::TestHttpServer> scripts;
};

class CallPathLogs : public ::testing::TestWithParam<Case> {};

// Fails if a secret that a page's callee carries, or that a proxy script answers, reaches any file
// of the company folder (the host's log, the SDK's) on any road the call takes;
// if the tunnel is opened to a host other than the one after the callee's user part; or if an
// ordinary text (the product's "tunnel:" callee, the engine's display names) is shown otherwise
// than as it is.
TEST_P(CallPathLogs, SecretsOfTheCallNeverReachTheCompanyFolder) {
  const Case& c = GetParam();
  SCOPED_TRACE(c.name + ": " + c.callee);
  RoadPeers peers(c);
  IsolatedHost session(peers.pacUrl, peers.environment);
  ASSERT_TRUE(session.host.started());
  session.sendAll({R"({"target":"host","name":"onCallbacksRegistered"})"});
  ASSERT_TRUE(session.host.waitForText("\"pluginInited\"", 20s));
  if (!tunnelled(c.road) && c.road != Road::kDirect) session.sendAll({addParam("tunnelEnabled", "true")});
  // The check through a proxy would need a tunnel server behind it; the roads to the proxy and
  // the lines on them are the same without it.
  if (c.road == Road::kTunnelFixedProxy || c.road == Road::kTunnelScriptHttp || c.road == Road::kTunnelScriptFile)
    session.sendAll({addParam("winhttp", "false")});
  session.sendAll({message("startCall", R"({"address":")" + c.callee + R"("})")});

  const auto outcome = session.host.waitFor(
      [](const std::string& event) {
        const std::optional<int> status = statusOf(event);
        return status && (*status == kConnected || *status == kUnreachable || *status == kProxyCheckFailed);
      },
      30s);
  ASSERT_TRUE(outcome) << "the call came to no outcome";
  EXPECT_EQ(statusOf(*outcome), c.status) << *outcome;
  if (c.closeStatus != 0) {
    EXPECT_TRUE(session.host.waitFor(
        [&](const std::string& event) { return statusOf(event) == c.closeStatus; }, 20s));
  }
  session.finish();
  if (peers.sip) {
    EXPECT_FALSE(peers.sip->requests().empty()) << "the probe did not reach the callee's host";
  }

  const auto files = session.companyFiles();
  ASSERT_FALSE(files.empty());
  for (const std::string& secret : c.secrets) {
    for (const std::string& line : linesHolding(files, secret)) ADD_FAILURE() << secret << " leaked in " << line;
  }
  for (const std::string& text : c.shown) EXPECT_FALSE(linesHolding(files, text).empty()) << "not shown: " << text;
  for (const std::string& text : c.hidden) {
    for (const std::string& line : linesHolding(files, text)) ADD_FAILURE() << text << " shown in " << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, CallPathLogs, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

// Fails if the Origin header of a connection to the media socket shows a password it carries in
// any file of the company folder, whether the host lets the connection in or refuses its origin.
TEST(CallPathLogs, MediaSocketOriginHidesItsPassword) {
  struct Row {
    const char* name;
    bool listed;  // a list of allowed origins that does not name this one
    int status;
  };
  const std::string origin = "https://u:Leak-origin-4711@evil.example";
  for (const Row& row : {Row{"any origin may connect", false, 101}, Row{"an origin not listed", true, 403}}) {
    SCOPED_TRACE(row.name);
    IsolatedHost session("");
    // Read when the media socket starts, on "onCallbacksRegistered".
    if (row.listed) {
      std::filesystem::create_directories(session.xdg + "/Vantreo");
      std::ofstream(session.xdg + "/Vantreo/media-origins") << "https://conference.example\n";
    }
    ASSERT_TRUE(session.host.started());
    session.sendAll({R"({"target":"host","name":"onCallbacksRegistered"})"});
    ASSERT_TRUE(session.host.waitForText("\"pluginInited\"", 20s));
    {
      mediatest::RawPage page(9010);
      EXPECT_EQ(page.handshake(origin), row.status);
      // An accepted connection's line comes after its answer: the step ends with the line.
      EXPECT_TRUE(tltest::waitUntil([&] { return !linesHolding(session.companyFiles(), "evil.example").empty(); }))
          << "the origin's line is missing";
    }
    session.finish();
    const auto files = session.companyFiles();
    for (const std::string& line : linesHolding(files, "Leak-origin-4711")) ADD_FAILURE() << "leaked in " << line;
  }
}

}  // namespace
