#include "EnvProxySettingsSource.h"
#include "HttpProxyHelper.h"
#include "IProxySettingsSource.h"
#include "ProxyTestPeers.h"
#include "TLLogger.h"
#include "TLSystemProxyDetectorImpl.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>

using tltest::TestHttpServer;

namespace {
class FixedSettings : public IProxySettingsSource {
 public:
  explicit FixedSettings(ProxyUserSettings settings) : mSettings(std::move(settings)) {}
  ProxyUserSettings read() const override { return mSettings; }

 private:
  ProxyUserSettings mSettings;
};

ProxyUserSettings fixed(std::map<std::string, std::string> proxies, std::string bypass = "") {
  ProxyUserSettings s;
  s.proxies = std::move(proxies);
  s.bypass = std::move(bypass);
  return s;
}

ProxyUserSettings script(std::string url) {
  ProxyUserSettings s;
  s.autoConfigUrl = std::move(url);
  s.autoDetect = false;
  return s;
}

const char* kScript =
    "function FindProxyForURL(url, host) { return host == 'tunnel.example' ? "
    "'PROXY pac.example:3128' : 'DIRECT'; }";
}  // namespace

// Fails if fixed proxies are not chosen by the URL's scheme, the bypass list is ignored, or an
// entry without host and port yields a proxy.
TEST(ProxyDetectorTest, FixedProxies) {
  struct Case {
    const char* name;
    ProxyUserSettings settings;
    std::string url;
    ProxySettingsMap expected;
  };
  const Case cases[] = {
      {"plain entry", fixed({{"http", "proxy:8080"}}), "http://tunnel.example",
       {{"type", "http"}, {"hostname", "proxy"}, {"port", "8080"}}},
      {"scheme entry preferred", fixed({{"http", "a:80"}, {"https", "b:443"}}), "https://tunnel.example",
       {{"type", "https"}, {"hostname", "b"}, {"port", "443"}}},
      {"http url takes http entry", fixed({{"http", "a:80"}, {"https", "b:443"}}), "http://tunnel.example",
       {{"type", "http"}, {"hostname", "a"}, {"port", "80"}}},
      {"all_proxy serves every scheme", fixed({{"all", "http://c:3128/"}, {"https", "b:443"}}), "http://t",
       {{"type", "http"}, {"hostname", "c"}, {"port", "3128"}}},
      {"other scheme as last resort", fixed({{"https", "b:443"}}), "http://t",
       {{"type", "https"}, {"hostname", "b"}, {"port", "443"}}},
      {"socks entry", fixed({{"all", "socks5://s:1080"}}), "http://t",
       {{"type", "socks"}, {"hostname", "s"}, {"port", "1080"}}},
      {"credentials never become the host", fixed({{"http", "http://bob:pw@p:3128"}}), "http://t",
       {{"type", "http"}, {"hostname", "p"}, {"port", "3128"}}},
      {"no port", fixed({{"http", "http://a"}}), "http://t", {}},
      {"bypassed domain", fixed({{"http", "p:3128"}}, "localhost,.example.com"), "http://tunnel.example.com", {}},
      {"bypass of another domain", fixed({{"http", "p:3128"}}, "example.org"), "http://tunnel.example.com",
       {{"type", "http"}, {"hostname", "p"}, {"port", "3128"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLSystemProxyDetectorImpl detector(std::make_shared<FixedSettings>(c.settings));
    ProxySettingsMap map{{"type", "stale"}, {"username", "stale"}};
    EXPECT_EQ(!c.expected.empty(), detector.detectProxy(map, c.url));
    EXPECT_EQ(c.expected, map);
  }
}

// Fails if a proxy-script URL is not fetched and evaluated by its scheme (http(s) directly, a
// file through WPAD with the file as fallback), or a bad or unsupported URL changes the map.
TEST(ProxyDetectorTest, ProxyScripts) {
  TestHttpServer server([](const std::string& target, const std::string&) {
    TestHttpServer::Reply reply;
    if (target == "/proxy.pac") reply.body = kScript;
    else reply.status = 404;
    return reply;
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  const std::string folder = tltest::makeTempDir("pacfile");
  std::ofstream(folder + "/proxy.pac") << kScript;
  const ProxySettingsMap viaScript{{"type", "http"}, {"hostname", "pac.example"}, {"port", "3128"}};
  struct Case {
    const char* name;
    std::string scriptUrl;
    std::string url;
    ProxySettingsMap expected;
  };
  const Case cases[] = {
      {"http script", base + "/proxy.pac", "http://tunnel.example", viaScript},
      {"upper-case scheme", "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/proxy.pac",
       "http://tunnel.example", viaScript},
      {"script says direct", base + "/proxy.pac", "http://other.example", {}},
      {"script missing", base + "/none.pac", "http://tunnel.example", {}},
      {"file script", "file://" + folder + "/proxy.pac", "http://tunnel.example:443/x", viaScript},
      {"ftp script", "ftp://127.0.0.1/proxy.pac", "http://tunnel.example", {}},
      {"invalid scheme", "h_t://x/p.pac", "http://tunnel.example", {}},
      {"nothing configured", "", "http://tunnel.example", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WpadOptions wpad;
    wpad.discover = [] { return std::string(); };
    TLSystemProxyDetectorImpl detector(std::make_shared<FixedSettings>(script(c.scriptUrl)), wpad);
    ProxySettingsMap map{{"type", "stale"}};
    EXPECT_EQ(!c.expected.empty(), detector.detectProxy(map, c.url));
    EXPECT_EQ(c.expected, map);
  }
}

// Fails if a script that sends the URL DIRECT is not logged as the null proxy list that an empty
// answer gets, or a proxy answer is.
TEST(ProxyDetectorTest, DirectAnswerIsLoggedAsNoProxyInfo) {
  const std::string nullLine = "WinHttpGetProxyForUrl failed: ProxyInfo is NULL";
  const std::string logPath = tltest::openLogPath();
  struct Case {
    const char* name;
    std::string answer;
    bool proxy;
  };
  const Case cases[] = {{"direct", "DIRECT", false},
                        {"direct first", "DIRECT; PROXY later.example:1", false},
                        {"empty", "", false},
                        {"proxy", "PROXY p.example:8080; DIRECT", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = "function FindProxyForURL(u, h) { return '" + c.answer + "'; }";
    TestHttpServer server([body](const std::string&, const std::string&) {
      TestHttpServer::Reply reply;
      reply.body = body;
      return reply;
    });
    const size_t before = tltest::readLog(logPath).size();
    FixedSettings settings(script("http://127.0.0.1:" + std::to_string(server.port()) + "/proxy.pac"));
    ProxySettingsMap map;
    ExtractProxyviahttpprotocol("http://tunnel.example", map, &settings);
    EXPECT_EQ(c.proxy, !map.empty());
    const std::string log = tltest::readLog(logPath).substr(before);
    EXPECT_EQ(!c.proxy, log.find(nullLine) != std::string::npos) << log;
  }
}

// Fails if the environment's proxy variables (either case, lower case first), the bypass list,
// the script URL or the auto-detect switch are misread.
TEST(ProxyDetectorTest, EnvironmentSettings) {
  const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                         "ALL_PROXY", "no_proxy", "NO_PROXY", "TL_PROXY_PAC_URL", "TL_PROXY_AUTODETECT"};
  for (const char* name : names) unsetenv(name);
  EnvProxySettingsSource source;
  ProxyUserSettings empty = source.read();
  EXPECT_TRUE(empty.proxies.empty());
  EXPECT_TRUE(empty.autoDetect);

  setenv("http_proxy", "lower:1", 1);
  setenv("HTTP_PROXY", "upper:2", 1);
  setenv("HTTPS_PROXY", "secure:3", 1);
  setenv("NO_PROXY", "localhost,.corp", 1);
  setenv("TL_PROXY_PAC_URL", "http://pac/x.pac", 1);
  setenv("TL_PROXY_AUTODETECT", "Off", 1);
  const ProxyUserSettings s = source.read();
  EXPECT_EQ((std::map<std::string, std::string>{{"http", "lower:1"}, {"https", "secure:3"}}), s.proxies);
  EXPECT_EQ("localhost,.corp", s.bypass);
  EXPECT_EQ("http://pac/x.pac", s.autoConfigUrl);
  EXPECT_FALSE(s.autoDetect);
  setenv("TL_PROXY_AUTODETECT", "1", 1);
  EXPECT_TRUE(source.read().autoDetect);

  // The process-wide detector reads the same environment.
  ProxySettingsMap map;
  EXPECT_TRUE(TLSystemProxyDetector::getInstance().detectProxy(map, "http://tunnel.example"));
  EXPECT_EQ("lower", map["hostname"]);
  EXPECT_FALSE(TLSystemProxyDetector::getInstance().detectProxy(map, "http://a.corp/"));
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(&TLSystemProxyDetector::getInstance(), &TLSystemProxyDetector::getInstance());
  for (const char* name : names) unsetenv(name);
}
