// The tunnelled road end to end: the delegate over the engine on the stand-in SDK, squid as the
// proxy and a server of our own on 127.0.0.N:443 standing in for the web server's tunnel paths.
#include "AVCTunnelProxyDelegate.h"
#include "IAVCCallbackDispatch.h"
#include "NullCallbackDispatch.h"
#include "ProxyTestPeers.h"
#include "QENSimHarness.h"
#include "QENWrapper.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <unistd.h>

using qentest::QENSim;
using tltest::SquidPeer;
using tltest::TestHttpServer;

namespace {
constexpr auto kWaitLimit = std::chrono::seconds(20);  // only a lost outcome ever reaches it
const char* kUser = "alice";
const char* kPassword = "tunnel-Pw1";

// Records statuses; answers each 3033 with the next scripted credentials.
class RecordingDispatch : public NullCallbackDispatch {
 public:
  std::function<void()> onCredentialsWanted;

  void callStatus(int status, int reason) override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mStatuses.push_back(status);
      EXPECT_EQ(-1, reason);
    }
    mChanged.notify_all();
    if (status == AVCTunnelProxyDelegate::kStatusCredentialsWanted && onCredentialsWanted)
      onCredentialsWanted();
  }
  bool waitForStatus(int status, long times = 1) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, kWaitLimit, [&] {
      return std::count(mStatuses.begin(), mStatuses.end(), status) >= times;
    });
  }
  std::vector<int> statuses() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mStatuses;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<int> mStatuses;  // guarded by mMutex
};

// Answers with a fixed map: at once on the asking thread (as the host program does), later on a
// thread of its own (as the plug-in does), or never.
class FixedAgent : public BrowserAgent {
 public:
  enum class Mode { Synchronous, OtherThread, Never };
  FixedAgent(ProxySettingsMap answer, Mode mode) : mAnswer(std::move(answer)), mMode(mode) {}
  ~FixedAgent() override {
    if (mThread.joinable()) mThread.join();
  }
  void detectProxySettings(const std::string& url, ProxyCallback callback) override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mUrls.push_back(url);
    }
    if (mMode == Mode::Synchronous) callback(mAnswer);
    if (mMode == Mode::OtherThread) {
      if (mThread.joinable()) mThread.join();
      mThread = std::thread([callback, answer = mAnswer] { callback(answer); });
    }
  }
  std::vector<std::string> urls() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mUrls;
  }

 private:
  ProxySettingsMap mAnswer;
  Mode mMode;
  std::thread mThread;
  std::mutex mMutex;
  std::vector<std::string> mUrls;  // guarded by mMutex
};

TestHttpServer::Handler tunnelPaths(int directStatus) {
  return [directStatus](const std::string& target, const std::string&) {
    TestHttpServer::Reply reply;
    if (target == "/tunnel/TLS/SIP/5061") reply.status = directStatus;
    else if (target == "/tunnel/TLS/test/2") reply.status = 400;  // the service's own answer
    else reply.status = 404;
    return reply;
  };
}

class TunnelDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the web-server stand-in needs root to listen on port 443";
    tltest::dataHome();
    mSim.reset();
    mEngine = QENWrapper::create(qentest::sdkFolder());
    ASSERT_EQ(0, mEngine->init({}));
    mDispatch = std::make_shared<RecordingDispatch>();
  }
  void TearDown() override {
    if (mDelegate) {
      mDelegate->stop();
      std::weak_ptr<AVCTunnelProxyDelegate> worker = mDelegate;
      mDelegate.reset();
      // The worker holds the delegate until it ends; wait for that before the engine goes.
      EXPECT_TRUE(tltest::waitUntil([&] { return worker.expired(); }, kWaitLimit));
    }
    if (mEngine) mEngine->destroy();
  }
  void makeDelegate(std::shared_ptr<BrowserAgent> agent,
                    std::chrono::milliseconds agentTimeout = std::chrono::milliseconds(10000),
                    std::chrono::milliseconds credentialsTimeout = std::chrono::minutes(10)) {
    AVCTunnelProxyDelegate::Options options;
    options.agentAnswerTimeout = agentTimeout;
    options.credentialsAnswerTimeout = credentialsTimeout;
    options.wpad.discover = [] { return std::string(); };  // this network has no WPAD
    mDelegate = std::make_shared<AVCTunnelProxyDelegate>(options);
    mDelegate->setAVCClient(mEngine);
    mDelegate->setAVCDispatch(mDispatch);
    if (agent) mDelegate->setAgent(agent);
  }
  // Waits until the SDK placed `count` calls; returns their callees.
  std::vector<std::string> waitForCalls(size_t count) {
    std::vector<std::string> callees;
    (void)tltest::waitUntil(
        [&] {
          callees.clear();
          try {
            for (const auto& args : mSim.calls("PlaceCall")) callees.push_back(args.at(1));
          } catch (const std::runtime_error&) {
            // The call log grew between sizing and reading it (the SDK's threads log too): read again.
            callees.clear();
          }
          return callees.size() >= count;
        },
        kWaitLimit);
    return callees;
  }
  // Waits until the worker has let go of the delegate (it ended).
  void waitForWorkerEnd() {
    std::weak_ptr<AVCTunnelProxyDelegate> weak = mDelegate;
    auto keep = mDelegate;
    mDelegate.reset();
    keep.reset();
    ASSERT_TRUE(tltest::waitUntil([&] { return weak.expired(); }, kWaitLimit));
  }

  QENSim mSim;
  std::shared_ptr<QENWrapper> mEngine;
  std::shared_ptr<RecordingDispatch> mDispatch;
  std::shared_ptr<AVCTunnelProxyDelegate> mDelegate;
};
}  // namespace

// Fails if a server that answers directly is still sent through a proxy, if the callee's
// tunnel host and port are not what the engine and the call receive, or if a line shows the
// product's own "tunnel:" form as a user "tunnel" with a password ("tunnel:*****@...").
TEST_F(TunnelDelegateTest, DirectConnectionSkipsTheProxy) {
  TestHttpServer server(tunnelPaths(200), 443, "127.0.0.2");
  auto agent = std::make_shared<FixedAgent>(ProxySettingsMap{{"hostname", "never"}, {"port", "1"}},
                                            FixedAgent::Mode::Synchronous);
  makeDelegate(agent);
  EXPECT_EQ(0, mDelegate->startTunnelCall(CallAddress("tunnel:meet@127.0.0.2"), {{"probe", "true"}}));
  EXPECT_EQ(std::vector<std::string>{"sip:meet@127.0.0.2"}, waitForCalls(1));
  EXPECT_EQ("127.0.0.2", mSim.configValue(46));
  EXPECT_EQ("443", mSim.configValue(47));
  EXPECT_NE("true", mSim.configValue(31));  // no proxy
  EXPECT_TRUE(agent->urls().empty());
  EXPECT_TRUE(mDispatch->statuses().empty());
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ("GET /tunnel/TLS/SIP/5061 HTTP/1.1", server.requests()[0]);
  const std::string log = tltest::readLog(tltest::openLogPath());
  EXPECT_NE(log.find("Starting a tunnel call: tunnel:meet@127.0.0.2\n"), std::string::npos) << log;
}

// Fails if the proxy's credentials are not asked for (3033), checked through squid and handed
// to the engine before the call, or if a second call to the same server asks again.
TEST_F(TunnelDelegateTest, ProxyWithCredentialsFromThePage) {
  TestHttpServer server(tunnelPaths(407), 443, "127.0.0.3");
  SquidPeer squid(tltest::makeTempDir("squid"), kUser, kPassword);
  auto agent = std::make_shared<FixedAgent>(
      ProxySettingsMap{{"type", "http"}, {"hostname", "127.0.0.1"}, {"port", std::to_string(squid.port()) + ";x"}},
      FixedAgent::Mode::OtherThread);
  makeDelegate(agent);
  // The page's answering threads, joined when the test ends.
  struct PageThreads {
    std::mutex mutex;
    std::vector<std::thread> threads;  // guarded by mutex
    ~PageThreads() {
      for (std::thread& thread : threads) thread.join();
    }
  } page;
  int asked = 0;
  mDispatch->onCredentialsWanted = [&] {
    ++asked;
    // The page answers from its own thread.
    std::lock_guard<std::mutex> lock(page.mutex);
    page.threads.emplace_back([d = mDelegate] { d->tryProxyCredentials(kUser, kPassword); });
  };
  mDelegate->startTunnelCall(CallAddress("tunnel:meet@127.0.0.3:8443"), {{"probe", "true"}});
  ASSERT_EQ(std::vector<std::string>{"sip:meet@127.0.0.3"}, waitForCalls(1));
  EXPECT_EQ("127.0.0.3", mSim.configValue(46));
  EXPECT_EQ("8443", mSim.configValue(47));
  EXPECT_EQ("true", mSim.configValue(31));
  EXPECT_EQ("127.0.0.1", mSim.configValue(32));
  EXPECT_EQ(std::to_string(squid.port()), mSim.configValue(33));
  EXPECT_EQ(kUser, mSim.configValue(34));
  EXPECT_EQ(kPassword, mSim.configValue(35));
  EXPECT_EQ(1, asked);
  EXPECT_EQ(std::vector<int>{3033}, mDispatch->statuses());
  EXPECT_EQ(std::vector<std::string>{"http://127.0.0.3"}, agent->urls());

  // The same server again: settled already, no question to the agent or the page.
  mEngine->stopCall();
  mSim.clearCallLog();
  mDelegate->startTunnelCall(CallAddress("tunnel:other@127.0.0.3:8443"), {});
  ASSERT_EQ(std::vector<std::string>{"sip:other@127.0.0.3"}, waitForCalls(1));
  EXPECT_EQ(kUser, mSim.configValue(34));
  EXPECT_EQ(1u, agent->urls().size());
  EXPECT_EQ(1, asked);
}

// Fails if a failed or cancelled credential check still places the call, does not report 3032,
// resends rejected credentials after a cancel, or leaves a result that skips the next check.
TEST_F(TunnelDelegateTest, RejectedOrCancelledCredentialsAbandonTheCall) {
  TestHttpServer server(tunnelPaths(407), 443, "127.0.0.4");
  SquidPeer squid(tltest::makeTempDir("squid"), kUser, kPassword);
  auto agent = std::make_shared<FixedAgent>(
      ProxySettingsMap{{"type", "http"}, {"hostname", "127.0.0.1"}, {"port", std::to_string(squid.port())}},
      FixedAgent::Mode::Synchronous);
  makeDelegate(agent);
  std::atomic<int> asked{0};
  // The worker that asks keeps the delegate alive while it asks.
  AVCTunnelProxyDelegate* delegate = mDelegate.get();
  mDispatch->onCredentialsWanted = [&asked, delegate] {
    ++asked;
    delegate->tryProxyCredentials(kUser, "wrong");  // stored before the worker waits
  };
  mDelegate->startTunnelCall(CallAddress("tunnel:meet@127.0.0.4"), {});
  ASSERT_TRUE(mDispatch->waitForStatus(3032));
  EXPECT_EQ(5, asked.load());  // every try used, then given up

  // A cancel ends the next check at once; the server is detected again (nothing was cached).
  asked = 0;
  mDispatch->onCredentialsWanted = [&asked, delegate] {
    ++asked;
    delegate->tryProxyCredentials("", "");
  };
  mDelegate->startTunnelCall(CallAddress("tunnel:meet@127.0.0.4"), {});
  ASSERT_TRUE(mDispatch->waitForStatus(3032, 2));
  waitForWorkerEnd();
  EXPECT_EQ(1, asked.load());
  EXPECT_EQ(2u, agent->urls().size());
  const auto statuses = mDispatch->statuses();
  EXPECT_EQ(2, std::count(statuses.begin(), statuses.end(), 3032));
  EXPECT_TRUE(mSim.calls("PlaceCall").empty());
  EXPECT_TRUE(server.requests().empty());  // squid never let a request through
}

// Fails if "no proxy anywhere" does not end in a direct call, or a silent agent hangs the
// worker instead of ending with 3032 after the limit.
TEST_F(TunnelDelegateTest, NoProxyOrNoAnswer) {
  auto empty = std::make_shared<FixedAgent>(ProxySettingsMap{}, FixedAgent::Mode::Synchronous);
  makeDelegate(empty);
  mDelegate->startTunnelCall(CallAddress("tunnel:meet@127.0.0.5"), {});
  EXPECT_EQ(std::vector<std::string>{"sip:meet@127.0.0.5"}, waitForCalls(1));
  EXPECT_NE("true", mSim.configValue(31));
  EXPECT_TRUE(mDispatch->statuses().empty());
  waitForWorkerEnd();

  mSim.clearCallLog();
  auto silent = std::make_shared<FixedAgent>(ProxySettingsMap{}, FixedAgent::Mode::Never);
  makeDelegate(silent, std::chrono::milliseconds(200));
  mDelegate->startTunnelCall(CallAddress("tunnel:meet@127.0.0.6"), {});
  ASSERT_TRUE(mDispatch->waitForStatus(3032));
  waitForWorkerEnd();
  EXPECT_TRUE(mSim.calls("PlaceCall").empty());
}

// Fails if "winhttp" "false" still runs the credential check (or reports 3032 for the failed
// direct probe) instead of placing the call through the agent's proxy without credentials.
TEST_F(TunnelDelegateTest, WithoutCredentialCheckTheCallGoesThroughTheProxy) {
  auto agent = std::make_shared<FixedAgent>(
      ProxySettingsMap{{"type", "http"}, {"hostname", "proxy.example"}, {"port", "3128"}},
      FixedAgent::Mode::Synchronous);
  makeDelegate(agent);
  // Nobody listens on 127.0.0.8:443, so the direct probe fails.
  mDelegate->startTunnelCall(CallAddress("tunnel:meet@127.0.0.8"), {{"probe", "true"}, {"winhttp", "false"}});
  EXPECT_EQ(std::vector<std::string>{"sip:meet@127.0.0.8"}, waitForCalls(1));
  EXPECT_EQ("true", mSim.configValue(31));
  EXPECT_EQ("proxy.example", mSim.configValue(32));
  EXPECT_EQ("3128", mSim.configValue(33));
  EXPECT_EQ("", mSim.configValue(34));  // no credentials
  EXPECT_EQ("", mSim.configValue(35));
  EXPECT_TRUE(mDispatch->statuses().empty());
}

// Fails if stop() leaves a worker waiting for the page's credentials, or a status or call
// follows it.
TEST_F(TunnelDelegateTest, StopEndsTheWaitForCredentials) {
  TestHttpServer server(tunnelPaths(407), 443, "127.0.0.7");
  SquidPeer squid(tltest::makeTempDir("squid"), kUser, kPassword);
  auto agent = std::make_shared<FixedAgent>(
      ProxySettingsMap{{"type", "http"}, {"hostname", "127.0.0.1"}, {"port", std::to_string(squid.port())}},
      FixedAgent::Mode::Synchronous);
  makeDelegate(agent);
  mDelegate->startTunnelCall(CallAddress("tunnel:meet@127.0.0.7"), {});
  ASSERT_TRUE(mDispatch->waitForStatus(3033));
  mDelegate->stop();
  waitForWorkerEnd();
  EXPECT_EQ(std::vector<int>{3033}, mDispatch->statuses());
  EXPECT_TRUE(mSim.calls("PlaceCall").empty());
}

// Fails if an unanswered credentials prompt holds the worker, and so every later tunnelled
// call, without bound; or if a new call or a cancel leaves the prompt pending, or the abandoned
// call still reports 3032 or is placed.
TEST_F(TunnelDelegateTest, PendingPromptEndsByLimitNewCallOrCancel) {
  TestHttpServer proxied(tunnelPaths(407), 443, "127.0.0.9");
  TestHttpServer direct(tunnelPaths(200), 443, "127.0.0.10");
  SquidPeer squid(tltest::makeTempDir("squid"), kUser, kPassword);
  auto agent = std::make_shared<FixedAgent>(
      ProxySettingsMap{{"type", "http"}, {"hostname", "127.0.0.1"}, {"port", std::to_string(squid.port())}},
      FixedAgent::Mode::Synchronous);

  {
    SCOPED_TRACE("the page never answers");
    makeDelegate(agent, std::chrono::milliseconds(10000), std::chrono::milliseconds(300));
    mDelegate->startTunnelCall(CallAddress("tunnel:meet@127.0.0.9"), {});
    ASSERT_TRUE(mDispatch->waitForStatus(3032));
    waitForWorkerEnd();
    EXPECT_EQ((std::vector<int>{3033, 3032}), mDispatch->statuses());
    EXPECT_TRUE(mSim.calls("PlaceCall").empty());
  }
  {
    SCOPED_TRACE("a new call while the prompt waits");
    mDispatch = std::make_shared<RecordingDispatch>();
    makeDelegate(agent);
    mDelegate->startTunnelCall(CallAddress("tunnel:meet@127.0.0.9"), {});
    ASSERT_TRUE(mDispatch->waitForStatus(3033));
    mDelegate->startTunnelCall(CallAddress("tunnel:next@127.0.0.10"), {{"probe", "true"}});
    EXPECT_EQ(std::vector<std::string>{"sip:next@127.0.0.10"}, waitForCalls(1));
    EXPECT_EQ(std::vector<int>{3033}, mDispatch->statuses());
  }
  {
    SCOPED_TRACE("the call is stopped while the prompt waits");
    mSim.clearCallLog();
    mDelegate->startTunnelCall(CallAddress("tunnel:meet@127.0.0.9"), {});
    ASSERT_TRUE(mDispatch->waitForStatus(3033, 2));
    mDelegate->cancelProxyCheck();
    waitForWorkerEnd();
    EXPECT_EQ((std::vector<int>{3033, 3033}), mDispatch->statuses());
    EXPECT_TRUE(mSim.calls("PlaceCall").empty());
  }
}

// Fails if a null collaborator is stored or not refused with its name.
TEST(TunnelDelegateSetters, RefuseNull) {
  auto delegate = std::make_shared<AVCTunnelProxyDelegate>();
  try {
    delegate->setAgent(nullptr);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ("agent", e.what());
  }
  try {
    delegate->setAVCDispatch(nullptr);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ("avcDispatch", e.what());
  }
  try {
    delegate->setAVCClient(nullptr);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ("avcClient", e.what());
  }
}

// Fails if a tunnel callee whose password holds '@' sends the tunnel to the password's tail
// ("ssS3cret@127.0.0.11") instead of its host and port, or if any line of the call (the
// delegate's, the proxy check's, WPAD's, the engine's or the SDK's) shows the password or a
// secret-named parameter.
TEST_F(TunnelDelegateTest, PasswordWithAnAtSignNamesNeitherTheServerNorALine) {
  TestHttpServer server(tunnelPaths(407), 443, "127.0.0.11");
  // An empty answer: the check goes on through WPAD (none here) and its every line.
  auto agent = std::make_shared<FixedAgent>(ProxySettingsMap{}, FixedAgent::Mode::Synchronous);
  makeDelegate(agent);
  mDelegate->startTunnelCall(CallAddress("tunnel:bob:p@ssS3cret@127.0.0.11:443;pin=Pin-secret"),
                             {{"probe", "true"}});
  EXPECT_EQ(std::vector<std::string>{"sip:bob:p@ssS3cret@127.0.0.11;pin=Pin-secret"}, waitForCalls(1));
  EXPECT_EQ("127.0.0.11", mSim.configValue(46));
  EXPECT_EQ("443", mSim.configValue(47));
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ("GET /tunnel/TLS/SIP/5061 HTTP/1.1", server.requests()[0]);
  EXPECT_EQ(std::vector<std::string>{"http://127.0.0.11"}, agent->urls());
  waitForWorkerEnd();
  mEngine->destroy();
  mEngine.reset();
  const std::string log = tltest::readLog(tltest::openLogPath());
  for (const char* secret : {"ssS3cret", "p@ss", "Pin-secret"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
  }
  EXPECT_NE(log.find("tunnel:bob:*****@127.0.0.11:443;pin=*****"), std::string::npos) << log;
}
