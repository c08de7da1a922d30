#include "LogRedaction.h"

#include <gtest/gtest.h>

#include <json/reader.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The log paths that show outside text, each as its call sites reach the redaction: a page's
// message, a page's proxy settings (styled), a proxy's or server's answer (headers or body), an
// SDK line.
enum class LogPath { kPage, kSettings, kAnswer, kSdk };

std::string loggedBy(LogPath path, const std::string& text) {
  switch (path) {
    case LogPath::kPage:
      return LogRedaction::message(text);
    case LogPath::kSettings: {
      Json::Value value;
      std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
      if (!reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) return "<unparsable fixture>";
      return LogRedaction::styled(value);
    }
    case LogPath::kAnswer:
      return LogRedaction::httpText(text);
    case LogPath::kSdk:
      return LogRedaction::words(text);
  }
  return {};
}

// Fails if a secret in any form that outside text carries it (an address, a credential header,
// a JSON member at any depth, a name/value pair as an object or as two elements, a command's
// parameters, a query word) reaches a log by any path that may carry that form, or if ordinary
// text beside such forms (a pair whose name is no secret's, a label before an address) is masked.
TEST(LogRedactionTest, EveryFormIsMaskedOnEveryPath) {
  struct Case {
    const char* name;
    LogPath path;
    std::string text;
    const char* secret;  // must not be shown; nullptr when nothing is to be masked
    const char* kept;    // must be shown as it is
  };
  using P = LogPath;
  const std::vector<Case> cases = {
      // A password holding what a browser ends a host at, or its ':' escaped.
      {"slash in a password, page", P::kPage, R"({"url":"http://alice:S3CR/ET@host/"})", "S3CR", "alice:"},
      {"slash in a password, settings", P::kSettings, R"({"url":"http://alice:S3CR/ET@host/"})", "S3CR", "alice:"},
      {"slash in a password, answer header", P::kAnswer, "Location: http://alice:S3CR/ET@host/\r\n", "S3CR", "alice:"},
      {"slash in a password, answer body", P::kAnswer, R"({"proxy":"http://alice:S3CR/ET@host/"})", "S3CR", "alice:"},
      {"question mark in a password, SDK", P::kSdk, "Opening http://alice:S3C?RET@host/ now", "S3C", "alice:"},
      {"hash in a password, answer", P::kAnswer, "Location: http://alice:S3C#RET@host/\r\n", "S3C", "alice:"},
      {"escaped colon, page", P::kPage, R"({"address":"alice%40corp%3AS3CRET@host"})", "S3CRET", "alice%40corp%3A"},
      {"escaped colon, answer", P::kAnswer, "Contact: alice%40corp%3AS3CRET@host\r\n", "S3CRET", "alice%40corp%3A"},
      {"escaped colon, SDK", P::kSdk, "Calling alice%40corp%3AS3CRET@host", "S3CRET", "alice%40corp%3A"},
      // Credential headers, one list on every path.
      {"header after a blank, answer", P::kAnswer, "Via: 1.1 squid\r\n Authorization: Basic S3CRET\r\n", "S3CRET", "Via: 1.1 squid"},
      {"X-Auth-Token, answer", P::kAnswer, "X-Auth-Token: S3CRET\r\n", "S3CRET", "X-Auth-Token:"},
      {"X-Api-Key, answer", P::kAnswer, "X-Api-Key: S3CRET\r\n", "S3CRET", "X-Api-Key:"},
      {"Cookie2, answer", P::kAnswer, "Cookie2: $Version=S3CRET\r\n", "S3CRET", "Cookie2:"},
      {"Authorization, SDK", P::kSdk, "Sending Authorization: Basic S3CRET", "S3CRET", "Sending Authorization:"},
      {"X-Auth-Token, SDK", P::kSdk, "Header X-Auth-Token: S3CRET", "S3CRET", "Header X-Auth-Token:"},
      {"Cookie2, SDK", P::kSdk, "Header Cookie2: S3CRET", "S3CRET", "Header Cookie2:"},
      // Keys in prose and in JSON at any depth.
      {"key word, SDK", P::kSdk, "Registering with password: S3CRET as bob", "S3CRET", "as bob"},
      {"JSON member, SDK", P::kSdk, R"(Config {"password":"S3CRET"})", "S3CRET", "Config"},
      {"JSON member, answer body", P::kAnswer, R"({"data":{"password":"S3CRET"}})", "S3CRET", "data"},
      {"JSON member, page", P::kPage, R"({"data":{"password":"S3CRET"}})", "S3CRET", "data"},
      {"password holding a blank, SDK", P::kSdk, "Placing call to sip:alice:S3C RE:T@host", "S3C", "sip:alice:"},
      {"password holding a blank, page", P::kPage, R"({"address":"sip:alice:S3C RE:T@host"})", "S3C", "sip:alice:"},
      // Name/value pairs, as objects and as two elements, and a command's parameters.
      {"name/value pair, page", P::kPage, R"({"fields":[{"name":"password","value":"S3CRET"}]})", "S3CRET", "fields"},
      {"name/value pair, settings", P::kSettings, R"({"fields":[{"name":"password","value":"S3CRET"}]})", "S3CRET", "fields"},
      {"name/value pair, answer body", P::kAnswer, R"({"fields":[{"name":"password","value":"S3CRET"}]})", "S3CRET", "fields"},
      {"name/value pair, SDK", P::kSdk, R"(Form {"fields":[{"name":"password","value":"S3CRET"}]})", "S3CRET", "fields"},
      {"value before its name, answer body", P::kAnswer, R"({"value":{"a":"S3CRET"},"Name":"sipPassword"})", "S3CRET", "sipPassword"},
      {"key/value pair, answer body", P::kAnswer, R"({"params":{"key":"api_key","value":12345678}})", "12345678", "params"},
      {"key/value pair, SDK", P::kSdk, R"(Param {"key":"pin","value":"S3CRET"} added)", "S3CRET", "added"},
      {"pair as two elements, page", P::kPage, R"({"params":["password","S3CRET"]})", "S3CRET", "params"},
      {"pair as two elements, answer body", P::kAnswer, R"(["password","S3CRET"])", "S3CRET", "password"},
      {"pairs as two elements, nested, answer body", P::kAnswer, R"({"list":[["user","bob"],["pin",12345678]]})", "12345678", "bob"},
      {"pair as two elements, SDK", P::kSdk, R"(Form ["password", "S3CRET"] sent)", "S3CRET", "sent"},
      {"escaped name of a pair, answer body", P::kAnswer, R"({"name":"p\u0061ssword","value":"S3CRET"})", "S3CRET", "name"},
      {"escaped key, SDK", P::kSdk, R"(Config {"p\u0061ssword":"S3CRET"})", "S3CRET", "Config"},
      {"pair after a quote in prose, SDK", P::kSdk, R"(Error: "bad form {"name":"pin","value":"S3CRET"})", "S3CRET", "bad form"},
      {"pair cut short, answer body", P::kAnswer, R"({"fields":[{"name":"token","value":"S3CR)", "S3CR", "fields"},
      {"command's Params, page", P::kPage, R"({"name":"setPassword","Params":"S3CRET"})", "S3CRET", "setPassword"},
      {"command's params, answer body", P::kAnswer, R"({"name":"setPassword","params":["S3CRET"]})", "S3CRET", "setPassword"},
      {"command's params, SDK", P::kSdk, R"(Command {"params":{"v":"S3CRET"},"name":"tryProxyCredentials"})", "S3CRET", "Command"},
      // Short keys of a query.
      {"pw, api_key, jsessionid, page", P::kPage, R"({"url":"https://h/x;jsessionid=S1?pw=S2&api_key=S3"})", "S2", "https://h/x"},
      {"pw, api_key, jsessionid, answer", P::kAnswer, "Location: https://h/x;jsessionid=S1?pw=S2&api_key=S3\r\n", "S2", "https://h/x"},
      {"pw, api_key, jsessionid, SDK", P::kSdk, "Login pw=S1 api_key=S2 jsessionid=S3", "S2", "Login"},
      // Ordinary text.
      {"pair of a plain name, page", P::kPage, R"({"fields":[{"name":"ping","value":"KEEP"}]})", nullptr, R"({"name":"ping","value":"KEEP"})"},
      {"pair of a plain name, settings", P::kSettings, R"({"fields":[{"name":"ping","value":"KEEP"}]})", nullptr, "KEEP"},
      {"pair of a plain name, answer body", P::kAnswer, R"({"fields":[{"name":"ping","value":"KEEP"}]})", nullptr, R"({"fields":[{"name":"ping","value":"KEEP"}]})"},
      {"pair of a plain name, SDK", P::kSdk, R"(Form {"name":"ping","value":"KEEP"})", nullptr, R"(Form {"name":"ping","value":"KEEP"})"},
      {"pair's value member of another name, answer body", P::kAnswer, R"({"name":"password","label":"S3CRET"})", "S3CRET", "password"},
      {"secret name in another object, answer body", P::kAnswer, R"([{"name":"password"},{"value":"KEEP"}])", nullptr, R"([{"name":"password"},{"value":"KEEP"}])"},
      {"two plain elements, answer body", P::kAnswer, R"(["ping","KEEP"])", nullptr, R"(["ping","KEEP"])"},
      {"three elements, answer body", P::kAnswer, R"(["pin","S3CRET","x"])", "S3CRET", R"(["pin",)"},
      {"three elements, page", P::kPage, R"({"list":["pin","S3CRET","x"]})", "S3CRET", "list"},
      {"three elements, settings", P::kSettings, R"({"list":["pin","S3CRET","x"]})", "S3CRET", "list"},
      {"three elements, SDK", P::kSdk, R"(List ["pin","S3CRET","x"])", "S3CRET", "List"},
      {"pair with a data member, page", P::kPage, R"({"fields":[{"name":"password","data":"S3CRET"}]})", "S3CRET", "fields"},
      {"pair with a data member, settings", P::kSettings, R"({"fields":[{"name":"password","data":"S3CRET"}]})", "S3CRET", "fields"},
      {"pair with a data member, SDK", P::kSdk, R"(Form {"name":"password","data":"S3CRET"})", "S3CRET", "Form"},
      // JSON in a query value, on every path that reads addresses.
      {"JSON in a query value, page", P::kPage, R"({"url":"https://h/x?data={\"password\":\"S3CRET\"}"})", "S3CRET", "data="},
      {"JSON in a query value, settings", P::kSettings, R"({"url":"https://h/x?data={\"password\":\"S3CRET\"}"})", "S3CRET", "data="},
      {"JSON in a query value, answer", P::kAnswer, "Location: https://h/x?data=%7B%22password%22%3A%22S3CRET%22%7D\r\n", "S3CRET", "data=%7B"},
      {"JSON in a query value, SDK", P::kSdk, "Opening https://h/x?data=%7B%22password%22%3A%22S3CRET%22%7D now", "S3CRET", "now"},
      // Keys in a text of a page's message or a setting, as in an SDK line.
      {"token with a scheme, page", P::kPage, R"({"note":"token: Bearer S3CRET"})", "S3CRET", "token: "},
      {"token with a scheme, settings", P::kSettings, R"({"note":"token: Bearer S3CRET"})", "S3CRET", "token: "},
      {"ordinary words, page", P::kPage, R"({"passive":true,"contact":"<sip:bob@example.org>"})", nullptr, R"({"passive":true,"contact":"<sip:bob@example.org>"})"},
      {"ordinary words, settings", P::kSettings, R"({"passive":true,"contact":"<sip:bob@example.org>"})", nullptr, "<sip:bob@example.org>"},
      {"secret name as the second element, SDK", P::kSdk, R"(List ["user","password"])", nullptr, R"(List ["user","password"])"},
      {"other command's params, answer body", P::kAnswer, R"({"name":"ping","params":"KEEP"})", nullptr, R"({"name":"ping","params":"KEEP"})"},
      {"brackets and quotes in prose, SDK", P::kSdk, R"([INFO] said "hi" {x} [pin] ["a"])", nullptr, R"([INFO] said "hi" {x} [pin] ["a"])"},
      {"label before an address, SDK", P::kSdk, "state:ringing, callee bob@example.com", nullptr, "state:ringing, callee bob@example.com"},
      {"label before an address, answer", P::kAnswer, "Error:timeout calling bob@example.com", nullptr, "Error:timeout calling bob@example.com"},
      {"IPv6 host before a password, SDK", P::kSdk, "Opening https://[::1]:S3CRET@host", "S3CRET", "https://[::1]:*****@host"},
      {"mail address with a password, answer", P::kAnswer, "Reply-To: mailto:bob:S3CRET@x\r\n", "S3CRET", "mailto:bob:*****@x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string logged = loggedBy(c.path, c.text);
    if (c.secret != nullptr) {
      EXPECT_EQ(logged.find(c.secret), std::string::npos) << logged;
    }
    EXPECT_NE(logged.find(c.kept), std::string::npos) << logged;
  }
}

}  // namespace
