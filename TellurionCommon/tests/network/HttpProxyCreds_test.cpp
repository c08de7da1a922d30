#include "CHttpProxyCredsHelper.h"
#include "CurlHttpRequest.h"
#include "HttpProxyHelper.h"
#include "ProxyTestPeers.h"
#include "TLLogger.h"
#include "TestEnvironment.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>

using tltest::SquidPeer;
using tltest::TestHttpServer;

namespace {
const char* kPath = "/tunnel/TLS/test/2";
const char* kUser = "alice";
const char* kPassword = "s3cret-Pw";
// What the web server's answer carries that a log must not show: a session, a redirect with a
// password and a signed query, a link in the body. None holds a secret word of its own.
const char* const kAnswerSecrets[] = {"Cookie-S3KRIT-1", "Location-S3KRIT-2", "Location-S3KRIT-3",
                                      "Location-S3KRIT-4", "Body-S3KRIT-5", "Body-S3KRIT-6"};

TestHttpServer::Handler fixedStatus(int status, std::string headers = "") {
  return [status, headers](const std::string&, const std::string&) {
    TestHttpServer::Reply reply;
    reply.status = status;
    reply.headers = headers;
    reply.body = "answer " + std::to_string(status);
    return reply;
  };
}

// A credentials prompt that plays a scripted list of answers and counts the questions.
struct ScriptedPrompt {
  std::vector<std::pair<std::string, std::string>> answers;
  int asked = 0;
  CHttpProxyCredsHelper::CredentialsCallback callback() {
    return [this](std::string, std::string& user, std::string& password) {
      const size_t i = static_cast<size_t>(asked++);
      if (i < answers.size()) {
        user = answers[i].first;
        password = answers[i].second;
      }
    };
  }
};
}  // namespace

// Fails if a direct probe misreads the server's answer: 200 and 400 mean reachable, a 407 means
// a proxy stands in the way, and a closed port is an error.
TEST(HttpProxyCredsTest, DirectProbeOutcomes) {
  struct Case {
    const char* name;
    int status;  // 0: nobody listens
    int result;
    bool needs407;
  };
  const Case cases[] = {{"ok", 200, 0, false},
                        {"service answer 400", 400, 0, false},
                        {"proxy challenge", 407, 0, true},
                        {"server error", 503, 1, false},
                        {"closed port", 0, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TestHttpServer> server;
    uint16_t port = tltest::freePort();
    if (c.status != 0) {
      server = std::make_unique<TestHttpServer>(fixedStatus(c.status));
      port = server->port();
    }
    bool needs407 = !c.needs407;
    EXPECT_EQ(c.result, queryDirectHttpConnection("127.0.0.1", "/tunnel/TLS/SIP/5061", needs407, port));
    EXPECT_EQ(c.needs407, needs407);
    if (server) {
      ASSERT_EQ(1u, server->requests().size());  // one try only
      EXPECT_EQ("GET /tunnel/TLS/SIP/5061 HTTP/1.1", server->requests()[0]);
    }
  }
}

// Fails if a direct probe follows the user's environment proxy instead of going straight.
TEST(HttpProxyCredsTest, DirectProbeIgnoresEnvironmentProxy) {
  TestHttpServer server(fixedStatus(200));
  const uint16_t deadProxy = tltest::freePort();
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(deadProxy)).c_str(), 1);
  bool needs407 = true;
  const int result = queryDirectHttpConnection("127.0.0.1", kPath, needs407, server.port());
  unsetenv("http_proxy");
  EXPECT_EQ(0, result);
  EXPECT_FALSE(needs407);
}

// Run against squid offering Basic alone, and Negotiate before Basic (a common company set-up).
class SquidCredentialsTest : public ::testing::TestWithParam<SquidPeer::Offer> {
 protected:
  void SetUp() override {
    mServer = std::make_unique<TestHttpServer>([](const std::string&, const std::string&) {
      TestHttpServer::Reply reply;
      reply.status = 400;
      reply.headers = std::string("Set-Cookie: session=") + kAnswerSecrets[0] + "; Path=/; HttpOnly\r\n" +
                      "Location: https://u:" + kAnswerSecrets[1] + "@conference.example/?sig=" + kAnswerSecrets[2] +
                      "&token=" + kAnswerSecrets[3] + "\r\n";
      reply.body = std::string("<a href=\"https://conference.example/join?access_token=") + kAnswerSecrets[4] +
                   "\">sip:ali;ce:" + kAnswerSecrets[5] + "@conference.example</a>";
      return reply;
    });
    mSquid = std::make_unique<SquidPeer>(tltest::makeTempDir("squid"), kUser, kPassword, GetParam());
  }
  int probe(ScriptedPrompt& prompt, bool& needs, std::string& user, std::string& password) {
    return queryProxyCredentialsWinHTTP("127.0.0.1", kPath, mSquid->address(), prompt.callback(),
                                        needs, user, password, mServer->port());
  }
  std::unique_ptr<TestHttpServer> mServer;
  std::unique_ptr<SquidPeer> mSquid;
};

// Fails if the credential probe does not end with the credentials squid accepted, asks the
// user more often than the answers need, sends typed credentials with Negotiate (which cannot
// carry them) when the proxy also offers Basic, or pairs a new user name with the password of
// an earlier answer.
TEST_P(SquidCredentialsTest, PromptOutcomes) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> answers;
    int result;
    int asked;
    std::string acceptedUser;
  };
  const Case cases[] = {
      {"right at once", {{kUser, kPassword}}, 0, 1, kUser},
      {"wrong, then right", {{kUser, "wrong"}, {kUser, kPassword}}, 0, 2, kUser},
      {"user@domain retried as user without a prompt", {{"alice@corp.example", kPassword}}, 0, 1, kUser},
      {"always wrong uses up the tries", std::vector<std::pair<std::string, std::string>>(9, {kUser, "bad"}), 1, 5, ""},
      {"cancel ends the check", {{"", ""}}, 12017, 1, ""},
      {"wrong, then cancel: rejected credentials are not resent", {{kUser, "bad"}, {"", ""}}, 12017, 2, ""},
      {"a new name with an empty password is not sent with the old password",
       {{"mallory", kPassword}, {kUser, ""}}, 12017, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPrompt prompt{c.answers};
    bool needs = false;
    std::string user, password;
    EXPECT_EQ(c.result, probe(prompt, needs, user, password));
    EXPECT_TRUE(needs);
    EXPECT_EQ(c.asked, prompt.asked);
    if (c.result == 0) {
      EXPECT_EQ(c.acceptedUser, user);
      EXPECT_EQ(kPassword, password);
    }
  }
  // The request reached the web server through squid only with accepted credentials.
  EXPECT_EQ(3u, mServer->requests().size());
  // Neither the password nor a hint of its length reaches the log, nor the session, the
  // redirect's password and signed query or the body's links of the answer that squid passed on.
  const std::string log = tltest::readLog(tltest::openLogPath());
  EXPECT_EQ(std::string::npos, log.find(kPassword));
  EXPECT_EQ(std::string::npos, log.find("*********"));
  for (const char* secret : kAnswerSecrets) {
    const std::size_t at = log.find(secret);
    EXPECT_EQ(std::string::npos, at) << log.substr(at == std::string::npos ? 0 : at - std::min<std::size_t>(at, 200), 300);
  }
  // The answer is logged, masked.
  for (const char* shown : {"Headers received:", "Contents retrieved:", "Set-Cookie: *****",
                            "Location: https://u:*****@conference.example/?sig=*****&token=*****",
                            "join?access_token=*****\">sip:ali;ce:*****@conference.example</a>"}) {
    EXPECT_NE(std::string::npos, log.find(shown)) << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(Offers, SquidCredentialsTest,
                         ::testing::Values(SquidPeer::Offer::Basic,
                                           SquidPeer::Offer::NegotiateAndBasic),
                         [](const ::testing::TestParamInfo<SquidPeer::Offer>& param) {
                           return param.param == SquidPeer::Offer::Basic ? "Basic"
                                                                        : "NegotiateAndBasic";
                         });

// Fails if a proxy that needs no credentials is reported as needing some, or prompts.
TEST(HttpProxyCredsTest, OpenProxyNeedsNoCredentials) {
  // Our server plays an open proxy: curl sends it the absolute URL and it answers 200.
  TestHttpServer proxy(fixedStatus(200));
  ScriptedPrompt prompt;
  bool needs = true;
  std::string user = "untouched", password = "untouched";
  EXPECT_EQ(0, queryProxyCredentialsWinHTTP("server.example", kPath,
                                            "127.0.0.1:" + std::to_string(proxy.port()),
                                            prompt.callback(), needs, user, password));
  EXPECT_FALSE(needs);
  EXPECT_EQ(0, prompt.asked);
  EXPECT_EQ("untouched", user);
  ASSERT_EQ(1u, proxy.requests().size());
  EXPECT_EQ("GET http://server.example:443/tunnel/TLS/test/2 HTTP/1.1", proxy.requests()[0]);
}

// Fails if statuses other than 200/400/407 are retried without bound, or count as success.
TEST(HttpProxyCredsTest, UnexpectedStatusUsesUpTheTries) {
  TestHttpServer proxy(fixedStatus(503));
  CHttpProxyCredsHelper helper("server.example", kPath, "127.0.0.1:" + std::to_string(proxy.port()),
                               "GET", false, nullptr);
  EXPECT_EQ(1u, helper.check());
  EXPECT_EQ(5u, proxy.requests().size());
}

// Fails if the offered schemes are misread from a 407 (curl's report or the header text), or the
// chosen scheme cannot carry typed credentials while one that can is offered.
TEST(HttpProxyCredsTest, AuthSchemesFromChallenge) {
  struct Case {
    const char* name;
    std::string headers;
    uint32_t schemes;
    uint32_t chosen;
  };
  const Case cases[] = {
      {"basic", "Proxy-Authenticate: Basic realm=\"x\"\r\n", 1, 1},
      {"digest and basic", "Proxy-Authenticate: Digest realm=\"x\", nonce=\"abc\"\r\nProxy-Authenticate: Basic realm=\"x\"\r\n", 9, 8},
      {"ntlm and basic", "Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=\"x\"\r\n", 3, 2},
      {"negotiate and basic", "Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: Basic realm=\"x\"\r\n", 17, 1},
      {"negotiate, ntlm and digest", "Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\nProxy-Authenticate: Digest realm=\"x\", nonce=\"abc\"\r\n", 26, 2},
      {"none offered", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer proxy(fixedStatus(407, c.headers));
    CHttpProxyCredsHelper helper("server.example", kPath,
                                 "127.0.0.1:" + std::to_string(proxy.port()), "GET", true, nullptr);
    EXPECT_EQ(0u, helper.check());  // a 407 with authentication disabled ends the probe
    EXPECT_TRUE(helper.getNeedsCredentials());
    EXPECT_EQ(c.schemes, helper.getAuthScheme());
    EXPECT_EQ(c.chosen, CHttpProxyCredsHelper::chooseAuthScheme(helper.getAuthScheme(), true));
  }
}

// Fails if Negotiate is not the choice when nothing was typed (only a Kerberos ticket can answer
// then), or a scheme that needs typed credentials is chosen without any.
TEST(HttpProxyCredsTest, AuthSchemeWithoutTypedCredentials) {
  struct Case {
    const char* name;
    uint32_t offered;
    uint32_t chosen;
  };
  const Case cases[] = {{"negotiate and basic", 17, 16}, {"negotiate alone", 16, 16},
                        {"basic alone", 1, 0}, {"ntlm and digest", 10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.chosen, CHttpProxyCredsHelper::chooseAuthScheme(c.offered, false));
  }
}

// Fails if error numbers lose their names in the log or curl failures map onto the wrong ones.
TEST(HttpProxyCredsTest, ErrorNames) {
  EXPECT_EQ("ERROR_NOT_ENOUGH_MEMORY", winHttpErrorName(8));
  EXPECT_EQ("ERROR_WINHTTP_TIMEOUT", winHttpErrorName(12002));
  EXPECT_EQ("ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW", winHttpErrorName(12184));
  EXPECT_EQ("4242", winHttpErrorName(4242));
  EXPECT_EQ(12029u, CurlHttpRequest::mapCurlError(CURLE_COULDNT_CONNECT));
  EXPECT_EQ(12002u, CurlHttpRequest::mapCurlError(CURLE_OPERATION_TIMEDOUT));
  EXPECT_EQ(12007u, CurlHttpRequest::mapCurlError(CURLE_COULDNT_RESOLVE_PROXY));
  EXPECT_EQ(0u, CurlHttpRequest::mapCurlError(CURLE_OK));
}
