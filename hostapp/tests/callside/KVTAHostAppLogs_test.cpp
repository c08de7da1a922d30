// The host program's log files as a page can reach them: what page input may put into a line of
// any file of the company folder (secrets, sizes, controls).
#include "IsolatedHost.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {
using namespace std::chrono_literals;
using callsidetest::IsolatedHost;

// Fails if a secret that a page sets through any command that takes one, or that a proxy
// script's URL carries, reaches any file of the company folder: the router's and the bridge's
// "Message received: " lines, the client's and the engine's "Param added" lines (also when "init"
// passes the parameters again, and for parameters held before the call side exists), the
// "setProxySettings" lines, the lines that name the proxy script, and the callee's lines (the
// SDK's own among them, in its log). Among the secrets: signatures ("sig", "Signature",
// "signature") as JSON members, parameters, query and fragment members, a password whose "params"
// is a text, an array, an object or a number, a callee's password in each spelling below, and
// the secrets a page's text names by a key in each spelling below. Members that no command reads
// are masked whatever they hold (PageMessageLines_test has the page messages' own table).
TEST(KVTAHostAppCallSide, SecretsNeverReachAnyFileOfTheCompanyFolder) {
  constexpr const char* kSecretNumber = "73509173310";
  // A signature holds no secret word of its own, as "Secret-" is one.
  constexpr const char* kSignature = "S1gnedValue-4711";
  IsolatedHost session("http://proxyuser:Secret-pac@127.0.0.1:9/proxy.pac");
  const auto addParam = [](const std::string& key, const std::string& value) {
    return R"({"target":"avcClient","name":"addParam","params":{"key":")" + key + R"(","value":")" + value + R"("}})";
  };
  ASSERT_TRUE(session.host.started());
  session.sendAll({addParam("sipPassword", "Secret-held")});
  session.sendAll({R"({"target":"host","name":"onCallbacksRegistered"})"});
  ASSERT_TRUE(session.host.waitForText("\"pluginInited\"", 20s));
  session.sendAll({
      addParam("SipPassword", "Secret-sip"),
      addParam("proxyPassword", "Secret-proxy"),
      addParam("authToken", "Secret-token"),
      addParam("PIN", "Secret-pin"),
      addParam("userCredential", "Secret-credential"),
      addParam("pass\\u0077ord", "Secret-escaped"),
      addParam("passcode", "Secret-passcode"),
      addParam("sipPass", "Secret-sippass"),
      addParam("meetingPasscode", "Secret-meeting"),
      R"({"target":"avcClient","name":"addParam","params":{"value":"Secret-first","key":"clientSecret"}})",
      R"({"target":"avcClient","name":"setPassword","params":{"password":"Secret-password"}})",
      R"({"target":"avcClient","name":"setPassword","params":"Secret-password-text"})",
      R"({"target":"avcClient","name":"setPassword","params":["Secret-password-array"]})",
      R"({"target":"avcClient","name":"setPassword","params":{"pw":"Secret-password-object"}})",
      R"({"target":"avcClient","name":"setPassword","params":)" + std::string(kSecretNumber) + "}",
      addParam("sig", "Secret-sig"),
      addParam("Signature", "Secret-Signature"),
      addParam("signature", "Secret-signature"),
      addParam("pageAddress", "https://conference.example/r?v=1&sig=" + std::string(kSignature) + "#Signature=" + kSignature),
      addParam("shareAddress", "https://conference.example/s?signature=" + std::string(kSignature) + "#sig=" + kSignature),
      R"({"target":"avcClient","name":"getMediaStats","params":{"sig":"Secret-sig-member","Signature":"Secret-Signature-member","signature":"Secret-signature-member"}})",
      R"({"target":"avcClient","name":"setProxySettings","params":{"server":"proxy.test","password":"Secret-settings","proxyPassword":"Secret-settings2"}})",
      R"({"target":"avcClient","name":"tryProxyCredentials","params":{"username":"proxyuser","password":"Secret-credentials"}})",
      R"({"target":"avcClient","name":"init"})",
      // The tunnelled call looks for its proxy, which reads the proxy script's URL.
      R"({"target":"avcClient","name":"startCall","params":{"address":"tunnel:bob@127.0.0.1"}})",
  });
  ASSERT_TRUE(session.host.waitForText("\"status\":2011", 20s));
  session.sendAll({R"({"target":"avcClient","name":"stopCall"})"});
  // A callee with a password in its user part and in a URI parameter.
  session.sendAll({R"({"target":"avcClient","name":"startCall","params":{"address":"sip:alice:Secret-callee@127.0.0.1;password=Secret-uri;transport=tcp"}})"});
  session.sendAll({R"({"target":"avcClient","name":"stopCall"})"});
  // Other spellings: keys that spell a letter as a %XX escape, and user parts as their schemes
  // define them (a SIP user part may hold ';' and '?'; a browser reads "http:/" and "//" as an
  // address with a host); a password holding a blank (the SDK's own line splits it into words),
  // an address in a query value, raw or percent-encoded, the first member of a bare query, the
  // second of two addresses. Their passwords hold no secret word, so no quick look sees one.
  const std::vector<std::string> spelt = {"Spelt-1-4711",  "Spelt-2-4711",  "Spelt-3-4711",  "Spelt-4-4711",
                                          "Spelt-5-4711",  "Spelt-6-4711",  "Spelt-7-4711",  "Spelt-8-4711",
                                          "Spelt-9-4711",  "Spelt-10-4711", "Spelt-11-4711", "Spelt-12-4711",
                                          "Spelt-13-4711", "Spelt-14-4711"};
  session.sendAll({addParam("meetingAddress", "https://meet.example/r?s%69g=" + spelt[0]),
                   addParam("roomAddress", "https://meet.example/r?p%61ssword=" + spelt[1]),
                   addParam("shareAddress2", "https://meet.example/s?%73ig=" + spelt[2])});
  for (const std::string& callee :
       {"sip:ali;ce:" + spelt[3] + "@127.0.0.1", "sip:al?ice:" + spelt[4] + "@127.0.0.1",
        "http:/alice:" + spelt[5] + "@127.0.0.1/", "//alice:" + spelt[6] + "@127.0.0.1/",
        "alice:" + spelt[7] + " " + spelt[8] + "@127.0.0.1", "https://127.0.0.1/x?next=http://u:" + spelt[9] + "@e",
        "https://127.0.0.1/x?next=http%3A%2F%2Fu%3A" + spelt[10] + "%40e", "password=" + spelt[11] + "&x=1",
        "http://u:" + spelt[12] + "@127.0.0.1,http://v:" + spelt[13] + "@127.0.0.1"}) {
    session.sendAll({R"({"target":"avcClient","name":"startCall","params":{"address":")" + callee + R"("}})",
                     R"({"target":"avcClient","name":"stopCall"})"});
  }
  // Secrets named by a key inside a text of the page: JSON in a query value, raw or
  // percent-encoded, a session's key, a pair's value member of another name, a list of three led
  // by a secret's name, a credential after its scheme, quoted, after blanks, a passphrase. Each in
  // a message of its own, so that none takes another past the quick look.
  const std::vector<std::string> named = {
      R"("url":"https://h/x?data={\"password\":\"Named-1-4711\"}")",
      R"("url":"https://h/x?data=%7B%22password%22%3A%22Named-2-4711%22%7D")",
      R"("url":"https://h/x?session_id=Named-3-4711")",
      R"("fields":[{"name":"password","data":"Named-4-4711"}])",
      R"("list":["pin","Named-5-4711","Named-6-4711"])",
      R"("note":"token: Bearer Named-7-4711")",
      R"("note":"{'password': 'Named-8-4711'}")",
      R"("note":"passphrase: Named-9-4711")",
      R"("note":"password : Named-10-4711")",
      R"("note":"Proxy-Authorization : Basic Named-11-4711")",
      R"("note":"X-Access-Token: Bearer Named-12-4711")",
      R"("note":"password=\"hunter Named-13-4711\"")",
      R"("note":"password='a Named-14-4711'")",
  };
  for (const std::string& member : named) {
    session.sendAll({R"({"target":"avcClient","name":"getMediaStats","params":{)" + member + "}}"});
  }
  // Texts that look like secrets to a careless reader, in members that no command reads.
  const std::string ordinary =
      R"("contact":"<sip:bob@example.org>","codec":"codec:opus@48000","when":"time=12:30@home","passive":true)";
  session.sendAll({R"({"target":"avcClient","name":"getMediaStats","params":{)" + ordinary + "}}"});
  session.finish();

  std::string logs;
  for (const auto& [path, text] : session.companyFiles()) {
    SCOPED_TRACE(path);
    for (const std::string& marker : spelt) {
      const std::size_t at = text.find(marker);
      EXPECT_EQ(at, std::string::npos) << text.substr(at == std::string::npos ? 0 : at - std::min<std::size_t>(at, 200), 300);
    }
    for (const char* secret : {"Secret-", kSecretNumber, kSignature, "Named-"}) {
      const std::size_t at = text.find(secret);
      EXPECT_EQ(at, std::string::npos) << text.substr(at == std::string::npos ? 0 : at - std::min<std::size_t>(at, 200), 300);
    }
    logs += text;
  }
  // The lines are there, with the secrets masked.
  for (const char* shown : {"Message received: ", "Param added. Key: sipPassword, Value: *****",
                            "Param added. Key: password, Value: *****", "Got proxy settings: ",
                            "Param added. Key: Signature, Value: *****",
                            R"("name":"setPassword","params":*****})",
                            "proxyuser:*****@127.0.0.1:9/proxy.pac", "Key: meetingPasscode, Value: *****",
                            "sip:alice:*****@127.0.0.1;password=*****;transport=tcp",
                            "sip:ali;ce:*****@127.0.0.1", "//alice:*****@127.0.0.1/",
                            "Placing call to sip:alice:*****@127.0.0.1", "next=http%3A%2F%2Fu%3A*****%40e",
                            R"({"address":"password=*****"})", "http://v:*****@127.0.0.1",
                            R"("contact":*****,"codec":*****,"when":*****,"passive":*****)"}) {
    EXPECT_NE(logs.find(shown), std::string::npos) << shown;
  }
}

// Fails if a line of any file in the company folder carries more than 4 KiB of one outside
// text, or if a cut line does not say how long the text was: the router's and the bridge's
// "Message received: " lines, the command name, the parameter lines of client and engine.
TEST(KVTAHostAppCallSide, LinesCarryAtMostFourKiBOfPageInput) {
  IsolatedHost session("");
  const std::string big(1 << 20, 'x');
  ASSERT_TRUE(session.host.started());
  session.sendAll({R"({"target":"host","name":"onCallbacksRegistered"})"});
  ASSERT_TRUE(session.host.waitForText("\"pluginInited\"", 20s));
  session.sendAll({
      R"({"target":"host","name":")" + big + R"("})",
      R"({"target":"avcClient","name":"addParam","params":{"key":"note","value":")" + big + R"("}})",
      R"({"target":"avcClient","name":"addParam","params":{"key":"user","value":")" + big + R"("}})",
      R"({"target":"avcClient","name":"setUserAgent","params":{"userAgent":")" + big + R"("}})",
      R"({"target":"avcClient","name":"selectCamera","params":{"camera":")" + big + R"("}})",
      R"({"target":"avcClient","name":"setProxySettings","params":{"note":")" + big + R"("}})",
  });
  session.finish();

  // A line's own prefix (time, level, category, source place) and its texts stay far below this.
  const std::size_t kMaxLineBytes = 4096 + 1024;
  std::string logs;
  for (const auto& [path, text] : session.companyFiles()) {
    SCOPED_TRACE(path);
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      EXPECT_LE(end - start, kMaxLineBytes) << text.substr(start, 200);
      start = end + 1;
    }
    logs += text;
  }
  EXPECT_NE(logs.find("\xE2\x80\xA6 (" + std::to_string(big.size()) + " bytes)"), std::string::npos);
}

// Fails if page text carries a NUL, CR, LF or another control raw into a line of any file of the
// company folder: a NUL stops a reader at that byte and loses every later line, and a line break
// lets the page write whole lines of its own (a forged "[ERROR]" line).
TEST(KVTAHostAppCallSide, PageTextsNeitherCutNorForgeLogLines) {
  IsolatedHost session("");
  const std::string forgedStart = "2026-Dec-14 12:00:00.000001 [     1] [ERROR]";
  const std::string forged = forgedStart + " [     avc]\\tForged-line";
  ASSERT_TRUE(session.host.started());
  session.sendAll({R"({"target":"host","name":"onCallbacksRegistered"})"});
  ASSERT_TRUE(session.host.waitForText("\"pluginInited\"", 20s));
  const auto command = [](const std::string& name, const std::string& params) {
    return R"({"target":"avcClient","name":")" + name + R"(","params":{)" + params + "}}";
  };
  session.sendAll({
      command("sendDTMFKey", R"("key":"1\u00002")"),
      command("selectCamera", R"("camera":"cam\r\n)" + forged + R"(")"),
      command("addParam", R"("key":"k\r\n)" + forged + R"(","value":"v\u0000\n)" + forged + R"(")"),
      command("setUserAgent", R"("userAgent":"\u0000\u001b[2K\r)" + forged + R"(")"),
      command("startCall", R"("address":"bob@127.0.0.1\n)" + forged + R"(")"),
      // Raw line breaks between the JSON's tokens reach the "Message received: " lines as they are.
      "{\"target\":\"host\",\r\n\"name\":\"nothing\",\"note\":\"x\"\r\n}",
  });
  session.sendAll({command("stopCall", ""), command("addParam", R"("key":"after","value":"Later-line")")});
  session.finish();

  std::string logs;
  for (const auto& [path, text] : session.companyFiles()) {
    SCOPED_TRACE(path);
    for (const char raw : {'\0', '\r'}) {
      const std::size_t at = text.find(raw);
      EXPECT_EQ(at, std::string::npos) << text.substr(text.rfind('\n', at) + 1, 300);
    }
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      const std::string line = text.substr(start, end - start);
      EXPECT_NE(line.rfind(forgedStart, 0), 0u) << line;
      EXPECT_NE(line.rfind("\"name\"", 0), 0u) << line;
      start = end + 1;
    }
    logs += text;
  }
  // The lines are there, each whole, with the page's controls escaped.
  for (const char* shown : {"sendDTMFKey(\\x00)", "cam\\r\\n2026-Dec-14", "k\\r\\n2026-Dec-14",
                            "\\x00\\x1b[2K\\r2026-Dec-14", "bob@127.0.0.1\\n2026-Dec-14",
                            "\\r\\n\"name\":\"nothing\"", "Key: after, Value: *****"}) {
    EXPECT_NE(logs.find(shown), std::string::npos) << shown;
  }
}

}  // namespace
