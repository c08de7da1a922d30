#include "AVCAutoDiscoveryDelegate.h"
#include "NullCallbackDispatch.h"
#include "AVCEventParam.h"
#include "AutoDiscoveryUtility.h"
#include "SIPOptionsTestPeers.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

// An engine with both faces that records what the delegate asks of it and hands the test the
// discovery callback, so events can be raised as the engine event thread would.
class FakeEngine : public AVCClient, public IAutoDiscovery {
 public:
  int startAutoDiscovery(const std::string& address, const std::string& port) override {
    record("discover " + address + " " + port);
    return discoveryResult;
  }
  void setAutoDiscoveryCallback(AVCEventCallback cb) override {
    std::lock_guard<std::mutex> lock(mMutex);
    callback = std::move(cb);
  }
  void raise(TLRN_AVC_Event event) {
    AVCEventCallback cb;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      cb = callback;
    }
    AVCEventParam param;
    if (cb) cb(event, &param);
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls;
  }

  int setTunnelMode(bool on) override { return record(std::string("tunnel ") + (on ? "1" : "0")); }
  int startCall(CallAddress callee) override { return record("call " + callee.text()); }

  int init(std::map<std::string, std::string>) override { return 0; }
  int destroy() override { return 0; }
  int setUsername(const std::string&) override { return 0; }
  int setPassword(const std::string&) override { return 0; }
  int setAuthorizationName(const std::string&) override { return 0; }
  int setUserAgent(const std::string&) override { return 0; }
  int setCallrate(int) override { return 0; }
  int enableSVC(bool) override { return 0; }
  int encryptCall(bool) override { return 0; }
  int setMaxCallrates(int, int, int, int) override { return 0; }
  int stopCall() override { return 0; }
  int startContent() override { return 0; }
  int stopContent() override { return 0; }
  int sendMediaStats() override { return 0; }
  int sendDTMFKey(char) override { return 0; }
  int muteMicrophone(bool) override { return 0; }
  int muteSelfVideo(bool) override { return 0; }
  int muteSpeaker(bool) override { return 0; }
  int setMicrophoneVolume(int) override { return 0; }
  int setSpeakerVolume(int) override { return 0; }
  int getMicrophoneVolume() override { return 0; }
  int getSpeakerVolume() override { return 0; }
  int getCurrentMicVolume() override { return 0; }
  int enableMicrophoneTest(bool) override { return 0; }
  int playAudioChime(const std::string&) override { return 0; }
  int startCamera() override { return 0; }
  int stopCamera() override { return 0; }
  int startPlayRingtone(bool) override { return 0; }
  int setMicrophone(std::string) override { return 0; }
  int setSpeaker(std::string) override { return 0; }
  int setCamera(std::string) override { return 0; }
  int setDisplay(std::string) override { return 0; }
  int enableContent(bool) override { return 0; }
  int setLogLevel(std::string) override { return 0; }
  int sendKeyFrameReqFn(int, int) override { return 0; }
  int renderStream(StreamRenderInfo) override { return 0; }
  int setIgnoreMuteRemainder() override { return 0; }

  int discoveryResult = 0;

 private:
  int record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mMutex);
    mCalls.push_back(call);
    return 0;
  }
  std::mutex mMutex;
  std::vector<std::string> mCalls;  // guarded by mMutex
  AVCEventCallback callback;        // guarded by mMutex
};

// Records the statuses; can be told to throw from callStatus.
class StatusRecorder : public NullCallbackDispatch {
 public:
  void callStatus(int status, int reason) override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      statuses.emplace_back(status, reason);
    }
    if (throwing) throw std::runtime_error("page gone");
  }
  std::vector<std::pair<int, int>> recorded() {
    std::lock_guard<std::mutex> lock(mMutex);
    return statuses;
  }
  bool throwing = false;

 private:
  std::mutex mMutex;
  std::vector<std::pair<int, int>> statuses;  // guarded by mMutex
};

class AutoDiscoveryDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    delegate.setAVCClient(engine);
    delegate.setAVCDispatch(page);
  }
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  std::shared_ptr<StatusRecorder> page = std::make_shared<StatusRecorder>();
  AVCAutoDiscoveryDelegate delegate;
};

// Fails if the destination loses its port (user@host:port), takes the wrong part of the callee
// (a password's tail after an '@' in it), an empty port replaces the default, or SIP URI
// parameters after the port are read as part of it.
TEST(AutoDiscoveryDestination, HostAndPortOfCallee) {
  struct Case {
    const char* callee;
    const char* address;
    const char* host;
    const char* port;  // with the default "5061"
  };
  const Case cases[] = {
      {"alice@sip.example.test", "sip.example.test", "sip.example.test", "5061"},
      {"sip.example.test", "sip.example.test", "sip.example.test", "5061"},
      {"alice@h.test:5070", "h.test:5070", "h.test", "5070"},
      {"alice@h.test:5070:x", "h.test:5070:x", "h.test", "5070"},
      {"alice@h.test:", "h.test:", "h.test", "5061"},
      {"bob@h.test:5070;transport=udp", "h.test:5070;transport=udp", "h.test", "5070"},
      {"bob@h.test:;transport=udp", "h.test:;transport=udp", "h.test", "5061"},
      {"alice@", "", "", "5061"},
      {"a@b@c", "c", "c", "5061"},
      {"bob:p@ssS@h.test:5070", "h.test:5070", "h.test", "5070"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.callee);
    auto d = AVCAutoDiscoveryDelegate::destinationOf(CallAddress(c.callee), "5061");
    EXPECT_EQ(d.address.text(), c.address);
    EXPECT_EQ(d.host, c.host);
    EXPECT_EQ(d.port, c.port);
  }
}

// Fails if discovery is not started toward the callee's host, or the engine's refusal is lost.
TEST_F(AutoDiscoveryDelegateTest, StartsEngineDiscoveryAndReturnsItsAnswer) {
  engine->discoveryResult = 7;
  EXPECT_EQ(delegate.performAutoDiscovery(CallAddress("alice@sip.example.test")), 7);
  EXPECT_EQ(engine->calls(), std::vector<std::string>{"discover sip.example.test 5061"});
}

// Fails if a null collaborator or an empty callee is accepted, or an empty callee replaces the
// remembered one.
TEST_F(AutoDiscoveryDelegateTest, RefusesEmptyArguments) {
  EXPECT_THROW(delegate.setAVCClient(std::shared_ptr<FakeEngine>()), std::invalid_argument);
  EXPECT_THROW(delegate.setAVCDispatch(nullptr), std::invalid_argument);
  delegate.performAutoDiscovery(CallAddress("alice@first.test"));
  try {
    delegate.performAutoDiscovery(CallAddress(""));
    FAIL() << "empty callee accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "callee");
  }
  engine->raise(TLRN_AVC_AUTODISCOVERY_SUCCESS);
  EXPECT_EQ(engine->calls().back(), "call alice@first.test");
}

// Fails if success does not leave tunnel mode before placing the latest callee, if failure places
// a call, or if other events do anything.
TEST_F(AutoDiscoveryDelegateTest, EventsPlaceOrRefuseTheCall) {
  delegate.performAutoDiscovery(CallAddress("alice@old.test"));
  delegate.performAutoDiscovery(CallAddress("bob@new.test"));
  engine->raise(TLRN_AVC_CALL_CONNECTED);
  engine->raise(static_cast<TLRN_AVC_Event>(40));
  engine->raise(TLRN_AVC_AUTODISCOVERY_FAILURE);
  EXPECT_EQ(page->recorded(), (std::vector<std::pair<int, int>>{{3029, -1}}));
  engine->raise(TLRN_AVC_AUTODISCOVERY_SUCCESS);
  std::vector<std::string> calls = engine->calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2], "tunnel 0");
  EXPECT_EQ(calls[3], "call bob@new.test");
}

// Fails if an exception from the page escapes onto the engine event thread.
TEST_F(AutoDiscoveryDelegateTest, PageExceptionIsContained) {
  page->throwing = true;
  delegate.performAutoDiscovery(CallAddress("alice@h.test"));
  EXPECT_NO_THROW(engine->raise(TLRN_AVC_AUTODISCOVERY_FAILURE));
  EXPECT_EQ(page->recorded().size(), 1u);
}

// Fails if the engine's stored callback still reaches a destroyed delegate.
TEST(AutoDiscoveryDelegateLife, NoEventReachesADestroyedDelegate) {
  auto engine = std::make_shared<FakeEngine>();
  auto page = std::make_shared<StatusRecorder>();
  {
    AVCAutoDiscoveryDelegate delegate;
    delegate.setAVCClient(engine);
    delegate.setAVCDispatch(page);
    delegate.performAutoDiscovery(CallAddress("alice@h.test"));
  }
  engine->raise(TLRN_AVC_AUTODISCOVERY_FAILURE);
  engine->raise(TLRN_AVC_AUTODISCOVERY_SUCCESS);
  EXPECT_TRUE(page->recorded().empty());
  EXPECT_EQ(engine->calls().size(), 1u);
}

// Fails if the UDP fallback does not place the call directly when a real SIP server answers.
TEST_F(AutoDiscoveryDelegateTest, UdpProbeAgainstSippPlacesTheCall) {
  siptest::SippPeer sipp(siptest::sippScenario());
  ASSERT_TRUE(sipp.running()) << "sipp (package sip-tester) could not be started";
  const std::string callee = "alice@127.0.0.1:" + std::to_string(sipp.port());
  delegate.performAutoDiscovery(CallAddress(callee));
  engine->raise(TLRN_AVC_AUTODISCOVERY_UDP_PROBE);
  EXPECT_EQ(engine->calls().back(), "call " + callee);
  EXPECT_TRUE(page->recorded().empty());
}

// Fails if a silent port places a call instead of reporting 3029 after three sends.
TEST_F(AutoDiscoveryDelegateTest, UdpProbeAgainstSilentPortReports3029) {
  siptest::UdpPeer silent;
  delegate.performAutoDiscovery(CallAddress("alice@127.0.0.1:" + std::to_string(silent.port())));
  engine->raise(TLRN_AVC_AUTODISCOVERY_UDP_PROBE);
  EXPECT_EQ(page->recorded(), (std::vector<std::pair<int, int>>{{3029, -1}}));
  EXPECT_EQ(engine->calls().size(), 1u);  // only the discovery request
  EXPECT_EQ(silent.requests().size(), 3u);
}

// Fails if the probe's 3030 (empty host) is taken as unreachable instead of placing the call.
TEST_F(AutoDiscoveryDelegateTest, UdpProbeWithEmptyHostPlacesTheCall) {
  delegate.performAutoDiscovery(CallAddress("alice@"));
  engine->raise(TLRN_AVC_AUTODISCOVERY_UDP_PROBE);
  EXPECT_EQ(engine->calls().back(), "call alice@");
}

}  // namespace
