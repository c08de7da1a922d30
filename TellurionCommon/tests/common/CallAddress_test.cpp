#include "CallAddress.h"

#include "LogRedaction.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::string shown(const CallAddress& address) {
  std::ostringstream line;
  line << address;
  return line.str();
}

// Fails if a callee's password or a secret-named parameter reaches a line, if the product's own
// "tunnel:"/"h323:" forms are read as a user with a password (and mangled), if a password that
// holds '@' names the wrong host, or if the parts the tunnel and discovery use are misread.
TEST(CallAddressTest, PartsAndShownText) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
    bool address;
    const char* scheme;
    const char* user;
    bool password;
    const char* host;
    const char* port;
    const char* parameters;
  };
  const std::vector<Case> cases = {
      {"sip", "sip:alice@host.example", "sip:alice@host.example", true, "sip", "alice", false, "host.example", "", ""},
      {"sip password", "sip:alice:S3cr@host", "sip:alice:*****@host", true, "sip", "alice", true, "host", "", ""},
      {"sips port", "SIPS:alice:S3cr@host:5061", "SIPS:alice:*****@host:5061", true, "SIPS", "alice", true, "host",
       "5061", ""},
      {"bare", "alice@host", "alice@host", true, "", "alice", false, "host", "", ""},
      {"bare password", "alice:S3cr@host", "alice:*****@host", true, "", "alice", true, "host", "", ""},
      {"tunnel", "tunnel:alice@host:443", "tunnel:alice@host:443", true, "tunnel", "alice", false, "host", "443",
       ""},
      {"h323", "h323:alice@host", "h323:alice@host", true, "h323", "alice", false, "host", "", ""},
      {"tunnel @ in password", "tunnel:bob:p@ssS@host:443", "tunnel:bob:*****@host:443", true, "tunnel", "bob", true,
       "host", "443", ""},
      {"bare @ in password", "bob:p@ssS@host", "bob:*****@host", true, "", "bob", true, "host", "", ""},
      {"pin parameter", "sip:bob@host;pin=S3cr", "sip:bob@host;pin=*****", true, "sip", "bob", false, "host", "",
       "pin=S3cr"},
      {"parameters after port", "tunnel:bob@host:443;transport=tls;password=S3cr&x=1",
       "tunnel:bob@host:443;transport=tls;password=*****&x=1", true, "tunnel", "bob", false, "host", "443",
       "transport=tls;password=S3cr&x=1"},
      {"header parameter", "sip:bob@host?token=S3cr", "sip:bob@host?token=*****", true, "sip", "bob", false, "host",
       "", "token=S3cr"},
      {"secret in the user part", "sip:bob;pin=S3cr@host", "sip:bob;pin=*****@host", true, "sip", "bob;pin=S3cr",
       false, "host", "", ""},
      {"escaped colon", "sip:alice%3AS3cr@host", "sip:alice%3A*****@host", true, "sip", "alice", true, "host", "",
       ""},
      {"escaped colon lower case", "alice%3aS3cr@host", "alice%3a*****@host", true, "", "alice", true, "host", "",
       ""},
      {"escaped @ kept in the user", "alice%40corp@host", "alice%40corp@host", true, "", "alice%40corp", false, "host",
       "", ""},
      {"host only", "meet.example.com", "meet.example.com", true, "", "", false, "meet.example.com", "", ""},
      {"host and port", "host:5070", "host:5070", true, "", "", false, "host", "5070", ""},
      {"port before more", "bob@host:5070:x", "bob@host:5070:x", true, "", "bob", false, "host", "5070", ""},
      {"ipv6", "sip:bob@[::1]:5061", "sip:bob@[::1]:5061", true, "sip", "bob", false, "[::1]", "5061", ""},
      {"phone number", "+1 555 0100", "+1 555 0100", false, "", "", false, "", "", ""},
      {"name", "Bob Smith", "Bob Smith", false, "", "", false, "", "", ""},
      {"blank user", "Bob Smith:S3cr@host", "Bob Smith:*****@host", true, "", "Bob Smith", true, "host", "", ""},
      {"a URL of another scheme", "https://u:S3cr@host/x?next=http://v:S3cr@e",
       "https://u:*****@host/x?next=http://v:*****@e", false, "", "", false, "", "", ""},
      {"a bare query", "password=S3cr&x=1", "password=*****", false, "", "", false, "", "", ""},
      {"a sentence", "Call bob:S3cr@host now", "Call bob:*****@host now", true, "", "Call bob", true, "host now", "",
       ""},
      {"blank user with a scheme", "sip:Bob Smith:S3cr@host", "sip:Bob Smith:*****@host", true, "sip", "Bob Smith",
       true, "host", "", ""},
      {"name with a secret", "Bob password=S3cr", "Bob password=*****", false, "", "", false, "", "", ""},
      {"empty", "", "", false, "", "", false, "", "", ""},
      {"scheme only", "sip:", "sip:", false, "", "", false, "", "", ""},
      {"empty host", "sip:bob@", "sip:bob@", false, "", "", false, "", "", ""},
      {"garbage", std::string("\x01\xff@@\n", 5), "\\x01\xEF\xBF\xBD@@\\n", true, "", "\x01\xff@", false, "\n", "", ""},
      {"control after the host", "sip:bob:S3cr@host;x=\r\nFAKE", "sip:bob:*****@host;x=\\r\\nFAKE", true, "sip",
       "bob", true, "host", "", "x=\r\nFAKE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CallAddress address(c.text);
    EXPECT_EQ(address.text(), c.text);
    EXPECT_EQ(shown(address), c.shown);
    EXPECT_EQ(address.isAddress(), c.address);
    EXPECT_EQ(address.scheme(), c.scheme);
    EXPECT_EQ(address.user(), c.user);
    EXPECT_EQ(address.hasPassword(), c.password);
    EXPECT_EQ(address.host(), c.host);
    EXPECT_EQ(address.port(), c.port);
    EXPECT_EQ(address.parameters(), c.parameters);
  }
}

// Fails if any way of writing a callee (scheme, a user that holds ';', a blank or an escape, a
// password that holds '@', ':' or ';', an IPv6 host, a port, parameters) shows its password or a
// secret-named parameter, or reads another host, port or user than the one written.
TEST(CallAddressTest, EveryCombinationOfPartsIsReadAndMasked) {
  int combinations = 0;
  for (const std::string scheme : {"", "sip:", "SIPS:", "tunnel:", "h323:"}) {
    for (const std::string user : {"bob", "b%40ob", "ali;ce", "Bob Smith"}) {
      for (const std::string password : {"", "Pw1", "p@Pw1", "Pw1:x@y", "Pw1;x=1"}) {
        for (const std::string host : {"host.example", "10.0.0.5", "[::1]"}) {
          for (const std::string port : {"", "5061"}) {
            for (const std::string params : {"", ";transport=tls", ";pin=Pin1;x=2", "?token=Pin1"}) {
              const std::string text = scheme + user + (password.empty() ? "" : ":" + password) + "@" + host +
                                       (port.empty() ? "" : ":" + port) + params;
              SCOPED_TRACE(text);
              ++combinations;
              const CallAddress address(text);
              ASSERT_TRUE(address.isAddress());
              EXPECT_EQ(address.user(), user);
              EXPECT_EQ(address.hasPassword(), !password.empty());
              EXPECT_EQ(address.host(), host);
              EXPECT_EQ(address.port(), port);
              EXPECT_EQ(address.parameters(), params.empty() ? "" : params.substr(1));
              const std::string line = shown(address);
              EXPECT_EQ(line.find("Pw1"), std::string::npos) << line;
              EXPECT_EQ(line.find("Pin1"), std::string::npos) << line;
              EXPECT_NE(line.find(host + (port.empty() ? "" : ":" + port)), std::string::npos) << line;
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(combinations, 5 * 4 * 5 * 3 * 2 * 4);
}

// Fails if the tunnel places its call to the wrong text (a password's tail, the port still on
// it, the parameters lost) or if a discovery's destination keeps the user part.
TEST(CallAddressTest, TunnelTargetAndDestination) {
  struct Case {
    const char* text;
    const char* tunnelTarget;
    const char* destination;
  };
  for (const Case& c : {
           Case{"tunnel:bob:p@ssS@host:443", "bob:p@ssS@host", "host:443"},
           Case{"tunnel:bob@host", "bob@host", "host"},
           Case{"tunnel:bob@host:8443;transport=tls", "bob@host;transport=tls", "host:8443;transport=tls"},
           Case{"sip:bob@tunnel.example.com:5061", "sip:bob@tunnel.example.com", "tunnel.example.com:5061"},
           Case{"Bob Smith", "Bob Smith", ""},
       }) {
    SCOPED_TRACE(c.text);
    const CallAddress address(c.text);
    EXPECT_EQ(address.tunnelTarget().text(), c.tunnelTarget);
    EXPECT_EQ(address.destination().text(), c.destination);
  }
}

// Fails if a page's long callee fills a line (or costs a line its whole size), if a cut shows
// part of a password, or if a long password that is masked whole still reads as cut.
TEST(CallAddressTest, LongCalleeIsCutLikeEveryShownText) {
  const std::string password(8 * LogRedaction::kMaxShownBytes, 'S');
  const std::string longUser(LogRedaction::kMaxShownBytes, 'u');
  struct Case {
    const char* name;
    std::string text;
    bool cut;
  };
  const std::vector<Case> cases = {
      {"long password", "sip:bob:" + password + "@host;pin=" + password, false},
      {"long user", "sip:" + longUser + ":" + password + "@host", true},
      {"long escaped parameter", "sip:bob@host;x=" + std::string(LogRedaction::kMaxShownBytes, '\n'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = shown(CallAddress(c.text));
    EXPECT_LE(line.size(), LogRedaction::kMaxShownBytes + 32);
    EXPECT_EQ(line.find("SS"), std::string::npos);
    const std::string suffix = "\xE2\x80\xA6 (" + std::to_string(c.text.size()) + " bytes)";
    EXPECT_EQ(line.size() > suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0,
              c.cut)
        << line.substr(0, 80);
  }
  EXPECT_EQ(shown(CallAddress(cases[0].text)), "sip:bob:*****@host;pin=*****");
}

}  // namespace
