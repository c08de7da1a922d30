#include "PacScriptEvaluator.h"
#include "ProxyTestPeers.h"
#include "TestEnvironment.h"
#include "WpadDiscovery.h"
#include "WpadProxyHelper.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>

using tltest::TestHttpServer;

namespace {
// Far above what fetching or answering takes; it only bounds a lookup that has gone wrong.
constexpr std::chrono::milliseconds kAnswerLimit{60000};

const char* kProxyScript =
    "function FindProxyForURL(url, host) {\n"
    "  if (dnsDomainIs(host, '.intranet.example')) return 'DIRECT';\n"
    "  if (isInNet(host, '10.0.0.0', '255.0.0.0')) return 'SOCKS socks.example:1080';\n"
    "  if (shExpMatch(url, 'http://tunnel.*')) return 'PROXY proxy.example:3128; DIRECT';\n"
    "  return 'PROXY other.example:8080';\n"
    "}\n";

std::string writeScript(const std::string& folder, const std::string& text) {
  const std::string path = folder + "/script.pac";
  std::ofstream(path) << text;
  return path;
}

TestHttpServer::Handler serve(std::string path, std::string body) {
  return [path, body](const std::string& target, const std::string&) {
    TestHttpServer::Reply reply;
    if (target == path) {
      reply.body = body;
      reply.headers = "Content-Type: application/x-ns-proxy-autoconfig\r\n";
    } else {
      reply.status = 404;
    }
    return reply;
  };
}
}  // namespace

// Fails if the engine does not run the standard PAC helpers, or if a broken, hanging or
// crashing script yields an answer (or hangs the caller) instead of failing this lookup.
TEST(PacWpadTest, EvaluatesScriptsWithinTheLimit) {
  const std::string folder = tltest::makeTempDir("pac");
  struct Case {
    const char* name;
    std::string script;
    std::string url, host;
    bool ok;
    std::string answer;
  };
  const Case cases[] = {
      {"proxy", kProxyScript, "http://tunnel.example", "tunnel.example", true, "PROXY proxy.example:3128; DIRECT"},
      {"isInNet", kProxyScript, "http://10.1.2.3/", "10.1.2.3", true, "SOCKS socks.example:1080"},
      {"direct", kProxyScript, "http://a.intranet.example/", "a.intranet.example", true, "DIRECT"},
      {"syntax error", "function FindProxyForURL(url, host) {", "http://x/", "x", false, ""},
      {"no function", "var x = 1;", "http://x/", "x", false, ""},
      {"hangs", "function FindProxyForURL(u, h) { while (true) {} }", "http://x/", "x", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A script that answers is never cut short, however slowly a loaded machine starts the
    // engine; only the failing cases, the hanging one among them, run against a short limit.
    const auto limit = c.ok ? kAnswerLimit : std::chrono::milliseconds(1500);
    const PacEvaluation result =
        evaluatePacFile(writeScript(folder, c.script), c.url, c.host, limit);
    EXPECT_EQ(c.ok, result.ok) << result.error;
    EXPECT_EQ(c.answer, result.answer);
    if (!c.ok) {
      EXPECT_FALSE(result.error.empty());
    }
  }
}

// Fails if a URL or host with shell or option characters reaches anything but the script.
TEST(PacWpadTest, HostileUrlIsOnlyData) {
  const std::string folder = tltest::makeTempDir("pac");
  const std::string marker = folder + "/pwned";
  const std::string script = writeScript(
      folder, "function FindProxyForURL(u, h) { return 'PROXY ' + h.length + ':1'; }");
  const std::string host = "x;touch " + marker + ";$(touch " + marker + ")";
  const PacEvaluation result =
      evaluatePacFile(script, "-f /etc/passwd", host, kAnswerLimit);
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ("PROXY " + std::to_string(host.size()) + ":1", result.answer);
  EXPECT_FALSE(boost::filesystem::exists(marker));
}

class WpadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFolder = tltest::makeTempDir("wpad");
    mScriptFile = mFolder + "/wpad.dat";
  }
  WpadOptions discovering(std::string location) {
    WpadOptions options;
    options.discover = [location] { return location; };
    options.downloadLimit = kAnswerLimit;
    options.evaluationLimit = kAnswerLimit;
    return options;
  }
  size_t filesInFolder() const {
    size_t count = 0;
    for (auto& entry : boost::filesystem::directory_iterator(mFolder)) {
      (void)entry;
      ++count;
    }
    return count;
  }
  std::string mFolder, mScriptFile;
};

// Fails if the discovered script is not fetched and evaluated for the URL and its bare host,
// or if its copy stays behind.
TEST_F(WpadTest, DiscoveredScriptGivesTheProxy) {
  TestHttpServer server(serve("/wpad.dat", kProxyScript));
  ProxySettingsMap map{{"username", "kept"}};
  autoDetectProxy("http://tunnel.example:443/x", mScriptFile, map, std::nullopt,
                  discovering("http://127.0.0.1:" + std::to_string(server.port()) + "/wpad.dat"));
  EXPECT_EQ((ProxySettingsMap{{"type", "http"}, {"hostname", "proxy.example"}, {"port", "3128"},
                              {"username", "kept"}}),
            map);
  EXPECT_EQ(0u, filesInFolder());
}

// Fails if discovery that finds nothing does not fall back to the caller's location, or if a
// discovered location does not win over the fallback.
TEST_F(WpadTest, FallbackLocation) {
  const std::string fallback = mFolder + "/local.pac";
  std::ofstream(fallback) << "function FindProxyForURL(u, h) { return 'PROXY fallback:1'; }";
  TestHttpServer server(serve("/wpad.dat", kProxyScript));
  const std::string discovered = "http://127.0.0.1:" + std::to_string(server.port()) + "/wpad.dat";

  ProxySettingsMap viaFallback;
  autoDetectProxy("http://tunnel.example", mScriptFile, viaFallback, fallback, discovering(""));
  EXPECT_EQ("fallback", viaFallback["hostname"]);

  ProxySettingsMap viaDiscovery;
  autoDetectProxy("http://tunnel.example", mScriptFile, viaDiscovery, fallback,
                  discovering(discovered));
  EXPECT_EQ("proxy.example", viaDiscovery["hostname"]);
}

// Fails if a local script whose path holds characters of URL syntax (a blank, "#", "%") is not
// read from that very path.
TEST_F(WpadTest, FallbackPathIsTakenLiterally) {
  const std::string folder = mFolder + "/my proxy #1 %41";
  boost::filesystem::create_directory(folder);
  std::ofstream(folder + "/local.pac") << "function FindProxyForURL(u, h) { return 'PROXY literal:1'; }";
  ProxySettingsMap map;
  autoDetectProxy("http://tunnel.example", mScriptFile, map, folder + "/local.pac", discovering(""));
  EXPECT_EQ("literal", map["hostname"]);
}

// Fails if a stale or foreign "wpad.dat" is evaluated when this lookup fetched nothing, or if
// a failed download or a DIRECT answer changes the map.
TEST_F(WpadTest, NothingFetchedLeavesTheMapAlone) {
  std::ofstream(mScriptFile) << "function FindProxyForURL(u, h) { return 'PROXY stale:1'; }";
  TestHttpServer server(serve("/wpad.dat", "function FindProxyForURL(u, h) { return 'DIRECT'; }"));
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  const ProxySettingsMap before{{"type", "http"}, {"hostname", "earlier"}, {"port", "1"}};
  for (const std::string& location :
       {std::string(""), base + "/missing.dat", "http://127.0.0.1:" + std::to_string(tltest::freePort()) + "/wpad.dat",
        base + "/wpad.dat"}) {
    SCOPED_TRACE(location);
    ProxySettingsMap map = before;
    autoDetectProxy("http://tunnel.example", mScriptFile, map, std::nullopt, discovering(location));
    EXPECT_EQ(before, map);
  }
  EXPECT_EQ(1u, filesInFolder());  // only the stale file, untouched
}

// Fails if the DNS candidates reach a top-level domain ("wpad.com") or repeat a name.
TEST(WpadDiscoveryTest, CandidateHosts) {
  EXPECT_EQ((std::vector<std::string>{"wpad.eng.corp.example.com", "wpad.corp.example.com",
                                      "wpad.example.com", "wpad.lab.example.com"}),
            wpadCandidateHosts({"eng.corp.example.com", "example.com", "lab.example.com", "local"}));
  const std::string folder = tltest::makeTempDir("resolv");
  std::ofstream(folder + "/resolv.conf") << "nameserver 127.0.0.1\nsearch Corp.Example.  lab.example\n# search no\n";
  const auto domains = localDnsDomains(folder + "/resolv.conf");
  EXPECT_NE(domains.end(), std::find(domains.begin(), domains.end(), "corp.example"));
  EXPECT_NE(domains.end(), std::find(domains.begin(), domains.end(), "lab.example"));
}

// Fails if the resolver helpers break the platform conventions their callers rely on.
TEST(WpadDiscoveryTest, ResolverHelpers) {
  EXPECT_TRUE(pacIsInNet("10.1.2.3", "10.1.0.0", "255.255.0.0"));
  EXPECT_FALSE(pacIsInNet("10.2.2.3", "10.1.0.0", "255.255.0.0"));
  EXPECT_FALSE(pacIsInNet("10.1.2.3", "not-an-address", "255.255.0.0"));
  EXPECT_TRUE(pacIsInNet("10.1.2.3", "10.1.2.3", "bad-mask"));
  char buffer[64] = {};
  uint32_t size = 8;  // == strlen("10.1.2.3"): no room for the terminating zero
  EXPECT_EQ(122u, pacResolveHostName("10.1.2.3", buffer, &size));
  EXPECT_EQ(9u, size);
  EXPECT_EQ(0u, pacResolveHostName("10.1.2.3", buffer, &size));
  EXPECT_STREQ("10.1.2.3", buffer);
  size = sizeof buffer;
  EXPECT_EQ(0u, pacResolveHostName("localhost", buffer, &size));
  EXPECT_STREQ("127.0.0.1", buffer);
  EXPECT_TRUE(pacIsResolvable("127.0.0.1"));
  EXPECT_FALSE(pacIsResolvable("no-such-host.invalid"));
}
