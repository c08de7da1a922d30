#include "ProxyTextParsing.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace proxytext;

// Fails if a PAC answer is read by position instead of keyword, if a later entry overrides the
// first usable one, or if DIRECT or garbage produces a proxy.
TEST(ProxyTextParsingTest, PacAnswers) {
  struct Case {
    const char* name;
    std::string answer;
    bool found;
    std::string type, host, port;
  };
  const Case cases[] = {
      {"proxy then direct", "PROXY host:8080; DIRECT", true, "http", "host", "8080"},
      {"socks", "SOCKS host:1080", true, "socks", "host", "1080"},
      {"socks whose host says proxy", "SOCKS myproxy:1080", true, "socks", "myproxy", "1080"},
      {"socks5", "SOCKS5 s:1081", true, "socks", "s", "1081"},
      {"first of two proxies", "PROXY a:1;PROXY b:2", true, "http", "a", "1"},
      {"https keyword", "HTTPS tls.example:443", true, "http", "tls.example", "443"},
      {"lower-case keyword, extra blanks", "  proxy   h:3128  ", true, "http", "h", "3128"},
      {"unusable entries skipped", "BOGUS x:1; PROXY nohost; PROXY h:80:90; PROXY ok:81", true, "http", "ok", "81"},
      {"ipv6 proxy", "PROXY [2001:db8::1]:8080", true, "http", "2001:db8::1", "8080"},
      {"direct first wins", "DIRECT; PROXY a:1", false, "", "", ""},
      {"direct", "DIRECT", false, "", "", ""},
      {"empty", "", false, "", "", ""},
      {"port not numeric", "PROXY h:http", false, "", "", ""},
      {"ports no proxy listens on skipped", "PROXY a:0; PROXY b:65536; PROXY c:99999; PROXY ok:65535",
       true, "http", "ok", "65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxySettingsMap map{{"type", "old"}, {"hostname", "old"}, {"port", "1"}, {"username", "u"}};
    EXPECT_EQ(c.found, parsePacAnswer(c.answer, map));
    EXPECT_EQ(c.found ? c.type : "old", map["type"]);
    EXPECT_EQ(c.found ? c.host : "old", map["hostname"]);
    EXPECT_EQ(c.found ? c.port : "1", map["port"]);
    EXPECT_EQ("u", map["username"]);  // other keys are never touched
  }
}

// Fails if FindProxyForURL would receive a user, a port or brackets in its host argument.
TEST(ProxyTextParsingTest, PacHostOfUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://host.example", "host.example"},
      {"http://host.example:443/path?q", "host.example"},
      {"http://user:pw@host.example:8443/", "host.example"},
      {"http://[2001:db8::1]:443/x", "2001:db8::1"},
      {"https://a.b/c#frag", "a.b"},
      {"host.example/path", "host.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, pacHostOfUrl(c.first)) << c.first;
}

// Fails if a configured proxy entry loses its host or port, keeps credentials in the host, or
// is accepted without a port.
TEST(ProxyTextParsingTest, ProxyAddresses) {
  struct Case {
    const char* entry;
    bool ok;
    std::string scheme, host, port;
  };
  const Case cases[] = {
      {"proxy:8080", true, "", "proxy", "8080"},
      {"http://proxy.example:3128/", true, "http", "proxy.example", "3128"},
      {"http://bob:secret@proxy.example:3128", true, "http", "proxy.example", "3128"},
      {"socks5://10.0.0.1:1080", true, "socks5", "10.0.0.1", "1080"},
      {"http://[::1]:3128", true, "http", "::1", "3128"},
      {"http://proxy.example", false, "", "", ""},
      {"proxy:", false, "", "", ""},
      {"proxy:0", false, "", "", ""},
      {"http://proxy:70000", false, "", "", ""},
      {":8080", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const auto address = parseProxyAddress(c.entry);
    ASSERT_EQ(c.ok, address.has_value());
    if (!address) continue;
    EXPECT_EQ(c.scheme, address->scheme);
    EXPECT_EQ(c.host, address->host);
    EXPECT_EQ(c.port, address->port);
  }
}

// Fails if the bypass list misses a host it names, or matches a host by a mere suffix.
TEST(ProxyTextParsingTest, BypassList) {
  struct Case {
    const char* host;
    const char* list;
    bool bypass;
  };
  const Case cases[] = {
      {"tunnel.example.com", "example.com", true},
      {"tunnel.example.com", ".example.com", true},
      {"example.com", ".example.com", true},
      {"badexample.com", "example.com", false},
      {"Tunnel.Example.COM", "localhost, example.com", true},
      {"10.1.2.3", "localhost,10.1.2.3", true},
      {"10.1.2.3", "10.1.2.30", false},
      {"anything", "*", true},
      {"host", "host:8080", true},
      {"host", "", false},
      {"", "*", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.bypass, bypassesProxy(c.host, c.list)) << c.host << " in " << c.list;
}

// Fails if a proxy-script URL's scheme is not compared in lower case, a file URL does not give
// its local path, or a scheme with other characters or a path with a NUL is not refused.
TEST(ProxyTextParsingTest, ScriptUris) {
  struct Case {
    const char* uri;
    std::string scheme, localPath;
  };
  const Case cases[] = {
      {"HTTP://pac.example/proxy.pac", "http", ""},
      {"https://pac.example/p.pac?x=1", "https", ""},
      {"file:///etc/tellurion/proxy.pac", "file", "/etc/tellurion/proxy.pac"},
      {"file://localhost/etc/proxy%20file.pac#x", "file", "/etc/proxy file.pac"},
      {"file:///etc/", "file", ""},
      {"file://otherhost/x.pac", "file", ""},
      {"ftp://pac.example/p.pac", "ftp", ""},
      {"/etc/proxy.pac", "", ""},
      // The C library would read "/etc/x" of it.
      {"file:///etc/x%00.pac", "file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const ScriptUri uri = parseScriptUri(c.uri);
    EXPECT_EQ(c.scheme, uri.scheme);
    EXPECT_EQ(c.localPath, uri.localPath);
  }
  try {
    parseScriptUri("ht+tp://x/");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("URI: invalid characters in protocol part", e.what());
  }
}
