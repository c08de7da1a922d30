#include "DefaultRouteAddress.h"
#include "PacScriptEvaluator.h"
#include "ProxyTestPeers.h"
#include "TLLogger.h"
#include "TestEnvironment.h"
#include "WpadDiscovery.h"
#include "WpadProxyHelper.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <sched.h>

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

// Fails if myIpAddress() in a proxy script answers a loopback address (or any other) instead of
// the address of the interface that holds the default route.
TEST(PacWpadTest, MyIpAddressIsTheDefaultRouteInterface) {
  if (geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
  const std::string folder = tltest::makeTempDir("pac");
  const std::string script = writeScript(
      folder, "function FindProxyForURL(u, h) { return 'PROXY ' + myIpAddress() + ':3128'; }");
  int fds[2];
  ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A network of our own: loopback, and one interface (a veth pair) with the default route.
    if (unshare(CLONE_NEWNET) != 0) _exit(2);
    const std::vector<std::vector<std::string>> setup = {
        {"/usr/sbin/ip", "link", "set", "lo", "up"},
        {"/usr/sbin/ip", "link", "add", "tl0", "type", "veth", "peer", "name", "tl1"},
        {"/usr/sbin/ip", "addr", "add", "10.213.7.5/24", "dev", "tl0"},
        {"/usr/sbin/ip", "link", "set", "tl0", "up"},
        {"/usr/sbin/ip", "link", "set", "tl1", "up"},
        {"/usr/sbin/ip", "route", "add", "default", "via", "10.213.7.1", "dev", "tl0"}};
    for (const auto& command : setup) {
      if (tltest::spawnWait(command) != 0) _exit(3);
    }
    const PacEvaluation result = evaluatePacFile(script, "http://x.example/", "x.example", kAnswerLimit);
    const std::string text = result.ok ? result.answer : "error: " + result.error;
    (void)!write(fds[1], text.data(), text.size());
    _exit(0);
  }
  close(fds[1]);
  std::string answer;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status)) << "setting up the network namespace failed";
  EXPECT_EQ("PROXY 10.213.7.5:3128", answer);
}

// Fails if the default route is misread from the kernel's table: a route that is down or not
// the default, or the wrong one of several defaults (the lowest metric wins).
TEST(PacWpadTest, DefaultRouteOfTheRouteTable) {
  const std::string heading =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  const auto row = [](const char* iface, const char* destination, const char* flags, int metric,
                      const char* mask) {
    return std::string(iface) + "\t" + destination + "\t0100007F\t" + flags + "\t0\t0\t" +
           std::to_string(metric) + "\t" + mask + "\t0\t0\t0\n";
  };
  struct Case {
    const char* name;
    std::string rows;
    std::string address;
  };
  const Case cases[] = {
      {"default on lo", row("lo", "00000000", "0003", 0, "00000000"), "127.0.0.1"},
      {"no default route", row("lo", "0000007F", "0001", 0, "000000FF"), ""},
      {"default route down", row("lo", "00000000", "0002", 0, "00000000"), ""},
      {"lowest metric wins", row("tl-none0", "00000000", "0003", 100, "00000000") + row("lo", "00000000", "0003", 50, "00000000"), "127.0.0.1"},
      {"interface without an address", row("lo", "00000000", "0003", 200, "00000000") + row("tl-none0", "00000000", "0003", 100, "00000000"), ""},
  };
  const std::string folder = tltest::makeTempDir("route");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(folder + "/route") << heading << c.rows;
    EXPECT_EQ(c.address, defaultRouteAddress(folder + "/route"));
  }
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

// Fails if the log does not show the script's answer token by token (as the support staff read
// it), the first entry split at each blank.
TEST_F(WpadTest, AnswerTokensAreLogged) {
  TestHttpServer server(
      serve("/wpad.dat", "function FindProxyForURL(u, h) { return 'PROXY tokens.example:3128; DIRECT'; }"));
  const std::string logPath = tltest::openLogPath();
  const size_t before = tltest::readLog(logPath).size();
  ProxySettingsMap map;
  autoDetectProxy("http://tunnel.example", mScriptFile, map, std::nullopt,
                  discovering("http://127.0.0.1:" + std::to_string(server.port()) + "/wpad.dat"));
  EXPECT_EQ("tokens.example", map["hostname"]);
  const std::string log = tltest::readLog(logPath).substr(before);
  EXPECT_NE(std::string::npos, log.find("proxy first entry element at 0 - PROXY\n")) << log;
  EXPECT_NE(std::string::npos, log.find("proxy first entry element at 1 - tokens.example:3128\n")) << log;
  EXPECT_EQ(std::string::npos, log.find("proxy first entry element at 2")) << "only the first entry is split: " << log;
}

// Fails if the proxy script's answer ("Proxy is ...", each token of its first entry) or the
// address the proxy is looked up for reaches the log with a password in it.
TEST_F(WpadTest, AnswerLinesMaskAnAddresssPassword) {
  TestHttpServer server(serve(
      "/wpad.dat", "function FindProxyForURL(u, h) { return 'PROXY http://bob:S3cr3t@proxy.example:8080; DIRECT'; }"));
  const std::string logPath = tltest::openLogPath();
  const size_t before = tltest::readLog(logPath).size();
  ProxySettingsMap map;
  autoDetectProxy("http://alice:S3cr3t@tunnel.example/x", mScriptFile, map, std::nullopt,
                  discovering("http://127.0.0.1:" + std::to_string(server.port()) + "/wpad.dat"));
  const std::string log = tltest::readLog(logPath).substr(before);
  EXPECT_EQ(std::string::npos, log.find("S3cr3t")) << log;
  for (const char* line : {"URL http://alice:*****@tunnel.example/x, Host name is tunnel.example\n",
                           "Proxy is PROXY http://bob:*****@proxy.example:8080; DIRECT\n",
                           "proxy first entry element at 1 - http://bob:*****@proxy.example:8080\n"}) {
    EXPECT_NE(std::string::npos, log.find(line)) << line << "\n" << log;
  }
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

// Fails if the DNS candidates reach a public suffix ("wpad.com", "wpad.co.uk": whoever owns that
// name would pick our proxy) or repeat a name.
TEST(WpadDiscoveryTest, CandidateHosts) {
  EXPECT_EQ((std::vector<std::string>{"wpad.eng.corp.example.com", "wpad.corp.example.com",
                                      "wpad.example.com", "wpad.lab.example.com"}),
            wpadCandidateHosts({"eng.corp.example.com", "example.com", "lab.example.com", "local"}));
  EXPECT_EQ((std::vector<std::string>{"wpad.corp.example.co.uk", "wpad.example.co.uk"}),
            wpadCandidateHosts({"corp.example.co.uk", "co.uk", "Example.CO.UK"}));
  const std::string folder = tltest::makeTempDir("resolv");
  std::ofstream(folder + "/resolv.conf") << "nameserver 127.0.0.1\nsearch Corp.Example.  lab.example\n# search no\n";
  const auto domains = localDnsDomains(folder + "/resolv.conf");
  EXPECT_NE(domains.end(), std::find(domains.begin(), domains.end(), "corp.example"));
  EXPECT_NE(domains.end(), std::find(domains.begin(), domains.end(), "lab.example"));
}

