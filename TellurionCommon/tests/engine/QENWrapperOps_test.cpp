#include "QENSimHarness.h"
#include "QENWrapper.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using qentest::EventRecorder;
using qentest::QENSim;

namespace {

enum class State {
  NoSdk,      // never inited
  NoDevices,  // inited with no device of any type
  Ready,      // inited with the stand-in's default devices
  InCall,     // Ready plus a connected call
};

class QENWrapperOpsTest : public ::testing::Test {
 protected:
  void SetUp() override { tltest::dataHome(); }

  std::shared_ptr<QENWrapper> make(State setup) {
    sim.reset();
    recorder.clear();
    auto engine = QENWrapper::create(qentest::sdkFolder());
    engine->setCallback(recorder.callback());
    if (setup == State::NoSdk) return engine;
    if (setup == State::NoDevices) {
      for (int type = 1; type <= 4; ++type) sim.setDevices(type, {});
    }
    EXPECT_EQ(engine->init({}), 0);
    if (setup == State::InCall) {
      EXPECT_EQ(engine->startCall(CallAddress("bob@example.com")), 0);
      EXPECT_TRUE(recorder.waitFor(TLRN_AVC_CALL_CONNECTED));
    }
    sim.clearCallLog();
    return engine;
  }

  QENSim sim;
  EventRecorder recorder;
};

struct Case {
  const char* name;
  State setup;
  std::optional<std::pair<const char*, int>> forced;  // an entry point's forced result
  std::function<int(QENWrapper&)> op;
  int expected;
  const char* sdkCall;  // the entry point the operation must reach; null: it reaches none
};

// Fails if an operation answers the wrong code for a missing SDK core, a missing device, a
// missing call, a call already up or an SDK error, or reaches the SDK when it must refuse.
TEST_F(QENWrapperOpsTest, ReturnCodes) {
  using S = State;
  const auto none = std::nullopt;
  const Case cases[] = {
      {"mic volume, no core", S::NoSdk, none, [](QENWrapper& e) { return e.setMicrophoneVolume(50); }, 1, nullptr},
      {"speaker volume, no core", S::NoSdk, none, [](QENWrapper& e) { return e.setSpeakerVolume(50); }, 1, nullptr},
      {"read mic volume, no core", S::NoSdk, none, [](QENWrapper& e) { return e.getMicrophoneVolume(); }, 0, nullptr},
      {"read speaker volume, no core", S::NoSdk, none, [](QENWrapper& e) { return e.getSpeakerVolume(); }, 0, nullptr},
      {"mic level, no core", S::NoSdk, none, [](QENWrapper& e) { return e.getCurrentMicVolume(); }, 0, nullptr},
      {"mic test, no core", S::NoSdk, none, [](QENWrapper& e) { return e.enableMicrophoneTest(true); }, 1, nullptr},
      {"mute mic, no core", S::NoSdk, none, [](QENWrapper& e) { return e.muteMicrophone(true); }, 1, nullptr},
      {"mute video, no core", S::NoSdk, none, [](QENWrapper& e) { return e.muteSelfVideo(true); }, 1, nullptr},
      {"mute speaker, no core", S::NoSdk, none, [](QENWrapper& e) { return e.muteSpeaker(true); }, 1, nullptr},
      {"mute reminder, no core", S::NoSdk, none, [](QENWrapper& e) { return e.setIgnoreMuteRemainder(); }, 1, nullptr},
      {"key frame, no core", S::NoSdk, none, [](QENWrapper& e) { return e.sendKeyFrameReqFn(1, 0); }, 1, nullptr},
      {"camera choice, no core", S::NoSdk, none, [](QENWrapper& e) { return e.setCamera("cam-0"); }, 1, nullptr},
      {"mic choice, no core", S::NoSdk, none, [](QENWrapper& e) { return e.setMicrophone("mic-0"); }, 1, nullptr},
      {"display choice, no core", S::NoSdk, none, [](QENWrapper& e) { return e.setDisplay("m"); }, 0, nullptr},
      {"render, no core", S::NoSdk, none,
       [](QENWrapper& e) { return e.renderStream({"1", 1, true, "w", 1}); }, -1, nullptr},
      {"call, no SDK", S::NoSdk, none, [](QENWrapper& e) { return e.startCall(CallAddress("bob")); }, 17, nullptr},
      {"stop call, no call", S::NoSdk, none, [](QENWrapper& e) { return e.stopCall(); }, 10, nullptr},
      {"ringtone", S::NoSdk, none, [](QENWrapper& e) { return e.startPlayRingtone(true); }, 0, nullptr},
      {"mic volume, no mic", S::NoDevices, none, [](QENWrapper& e) { return e.setMicrophoneVolume(50); }, 3, nullptr},
      {"speaker volume, no speaker", S::NoDevices, none, [](QENWrapper& e) { return e.setSpeakerVolume(50); }, 3, nullptr},
      {"read mic volume, no mic", S::NoDevices, none, [](QENWrapper& e) { return e.getMicrophoneVolume(); }, 0, nullptr},
      {"mic level, no mic", S::NoDevices, none, [](QENWrapper& e) { return e.getCurrentMicVolume(); }, 0, nullptr},
      {"mic test, no mic", S::NoDevices, none, [](QENWrapper& e) { return e.enableMicrophoneTest(true); }, 3, nullptr},
      {"stop camera, no camera", S::NoDevices, none, [](QENWrapper& e) { return e.stopCamera(); }, 3, nullptr},
      {"mute speaker, no speaker", S::NoDevices, none, [](QENWrapper& e) { return e.muteSpeaker(true); }, 0, "SetSpeakerVolume"},
      {"mute mic without a call", S::Ready, none, [](QENWrapper& e) { return e.muteMicrophone(true); }, 0, "MuteMic"},
      {"read mic volume, SDK fails", S::Ready, std::make_pair("GetMicphoneVolume", 4),
       [](QENWrapper& e) { return e.getMicrophoneVolume(); }, 0, "GetMicphoneVolume"},
      {"read speaker volume, SDK fails", S::Ready, std::make_pair("GetSpeakerVolume", 4),
       [](QENWrapper& e) { return e.getSpeakerVolume(); }, 0, "GetSpeakerVolume"},
      {"mic level, SDK fails", S::Ready, std::make_pair("GetCurrentMicVolume", -1),
       [](QENWrapper& e) { return e.getCurrentMicVolume(); }, -1, "GetCurrentMicVolume"},
      {"mic level", S::Ready, std::make_pair("GetCurrentMicVolume", 42),
       [](QENWrapper& e) { return e.getCurrentMicVolume(); }, 42, "GetCurrentMicVolume"},
      {"mic volume, SDK error", S::Ready, std::make_pair("SetMicphoneVolume", 6),
       [](QENWrapper& e) { return e.setMicrophoneVolume(50); }, 6, "SetMicphoneVolume"},
      {"camera already started", S::Ready, none, [](QENWrapper& e) { return e.startCamera(); }, 0, nullptr},
      {"place-call error 16", S::Ready, std::make_pair("PlaceCall", 16),
       [](QENWrapper& e) { return e.startCall(CallAddress("bob")); }, 16, "PlaceCall"},
      {"place-call error 17", S::Ready, std::make_pair("PlaceCall", 17),
       [](QENWrapper& e) { return e.startCall(CallAddress("bob")); }, 3016, "PlaceCall"},
      {"place-call error 20", S::Ready, std::make_pair("PlaceCall", 20),
       [](QENWrapper& e) { return e.startCall(CallAddress("bob")); }, 3019, "PlaceCall"},
      {"place-call error 24", S::Ready, std::make_pair("PlaceCall", 24),
       [](QENWrapper& e) { return e.startCall(CallAddress("bob")); }, 3023, "PlaceCall"},
      {"place-call error 25", S::Ready, std::make_pair("PlaceCall", 25),
       [](QENWrapper& e) { return e.startCall(CallAddress("bob")); }, 25, "PlaceCall"},
      {"content without a call", S::Ready, none, [](QENWrapper& e) { return e.startContent(); }, 1, nullptr},
      {"stop content while not sending", S::Ready, none, [](QENWrapper& e) { return e.stopContent(); }, 0, nullptr},
      {"render remote without a call", S::Ready, none,
       [](QENWrapper& e) { return e.renderStream({"1000", 2, true, "w", 1}); }, -1, nullptr},
      {"render type 0 without a call", S::Ready, none,
       [](QENWrapper& e) { return e.renderStream({"1000", 0, true, "w", 1}); }, -1, nullptr},
      {"call while connected", S::InCall, none, [](QENWrapper& e) { return e.startCall(CallAddress("carol")); }, 24, nullptr},
      {"stop call", S::InCall, none, [](QENWrapper& e) { return e.stopCall(); }, 0, "TerminateCall"},
      {"second stop call", S::InCall, none,
       [](QENWrapper& e) {
         e.stopCall();
         return e.stopCall();
       },
       10, "TerminateCall"},
      {"content, SDK error", S::InCall, std::make_pair("StartContent", 6),
       [](QENWrapper& e) { return e.startContent(); }, 6, "StartContent"},
      {"stop content refused still clears", S::InCall, std::make_pair("StopContent", 6),
       [](QENWrapper& e) {
         EXPECT_EQ(e.startContent(), 0);
         const int r = e.stopContent();
         EXPECT_FALSE(e.isContentSending());
         return r;
       },
       6, "StopContent"},
      {"second start content", S::InCall, none,
       [](QENWrapper& e) {
         EXPECT_EQ(e.startContent(), 0);
         return e.startContent();
       },
       0, "StartContent"},
      {"stop call while sharing", S::InCall, none,
       [](QENWrapper& e) {
         EXPECT_EQ(e.startContent(), 0);
         const int r = e.stopCall();
         EXPECT_FALSE(e.isContentSending());
         return r;
       },
       0, "TerminateCall"},
      {"key frame", S::InCall, none, [](QENWrapper& e) { return e.sendKeyFrameReqFn(1000, 0); }, 0, "SendKeyFrameReq"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = make(c.setup);
    if (c.forced) sim.setResult(c.forced->first, c.forced->second);
    EXPECT_EQ(c.op(*engine), c.expected);
    if (c.sdkCall != nullptr) {
      EXPECT_FALSE(sim.calls(c.sdkCall).empty());
    } else {
      EXPECT_TRUE(sim.callLog().empty()) << sim.callLog().toStyledString();
    }
    if (c.forced) sim.clearResult(c.forced->first);
    EXPECT_EQ(engine->destroy(), 0);
  }
}

// Fails if a refused placement (the SDK gives no handle with it) leaves the engine holding a call
// (every later call would get 24), or if a pending placement is not refused.
TEST_F(QENWrapperOpsTest, FailedPlacementDoesNotBlockTheNextCall) {
  auto engine = make(State::Ready);
  sim.setResult("PlaceCall", 18);
  EXPECT_EQ(engine->startCall(CallAddress("bob@example.com")), 3017);
  EXPECT_EQ(engine->getCallHandle(), -1);
  sim.clearResult("PlaceCall");
  EXPECT_EQ(engine->startCall(CallAddress("bob@example.com")), 0);
  EXPECT_EQ(engine->startCall(CallAddress("bob@example.com")), 24);  // still being placed
  EXPECT_THROW(engine->startCall(CallAddress("")), std::invalid_argument);
  EXPECT_EQ(sim.calls("PlaceCall").size(), 2u);
  EXPECT_EQ(engine->stopCall(), 0);
  EXPECT_EQ(engine->destroy(), 0);
}

// Fails if a callee gets a second scheme, or a plain one none.
TEST_F(QENWrapperOpsTest, CalleeUriGetsOneScheme) {
  const std::pair<const char*, const char*> cases[] = {
      {"bob@example.com", "sip:bob@example.com"},
      {"sip:bob@example.com", "sip:bob@example.com"},
      {"tunnel:sip:bob@example.com", "tunnel:sip:bob@example.com"},
      {"sips:bob@example.com", "sips:bob@example.com"},
  };
  auto engine = make(State::Ready);
  for (const auto& [callee, uri] : cases) {
    SCOPED_TRACE(callee);
    sim.clearCallLog();
    EXPECT_EQ(engine->startCall(CallAddress(callee)), 0);
    const auto calls = sim.calls("PlaceCall");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][1], uri);
    EXPECT_EQ(engine->stopCall(), 0);
    // The hang-up's call-closed event resets whatever call is being placed when it is handled,
    // so the next placement waits for it.
    ASSERT_TRUE(recorder.waitFor(TLRN_AVC_CALL_CLOSED));
    recorder.clear();
  }
  EXPECT_EQ(engine->destroy(), 0);
}

// Fails if a DTMF key reaches the SDK with the wrong code.
TEST_F(QENWrapperOpsTest, DtmfKeyCodes) {
  const std::pair<char, int> cases[] = {{'0', 1}, {'5', 6},  {'9', 10}, {'*', 11}, {'#', 12},
                                        {'A', 13}, {'b', 14}, {'C', 15}, {'d', 16}, {',', 0},
                                        {'E', 0}};
  for (const auto& [key, code] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(QENWrapper::dtmfKeyCode(key), code);
  }
  auto engine = make(State::Ready);
  engine->sendDTMFKey('5');
  const auto calls = sim.calls("SendDTMFKey");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][1], "-1");  // no call: the SDK gets none
  EXPECT_EQ(calls[0][2], "6");
  EXPECT_THROW(engine->playAudioChime(""), std::invalid_argument);
  EXPECT_EQ(engine->destroy(), 0);
}

// Fails if the volumes, mutes and camera do not reach the SDK as the controls promise.
TEST_F(QENWrapperOpsTest, AudioAndCameraControls) {
  auto engine = make(State::Ready);
  EXPECT_EQ(engine->setSpeakerVolume(30), 0);
  EXPECT_EQ(engine->muteSpeaker(true), 0);
  EXPECT_EQ(engine->muteSpeaker(false), 0);
  std::vector<std::string> volumes;
  for (const auto& args : sim.calls("SetSpeakerVolume")) volumes.push_back(args[1]);
  EXPECT_EQ(volumes, (std::vector<std::string>{"30", "0", "70"}));
  EXPECT_EQ(engine->getSpeakerVolume(), 70);
  EXPECT_EQ(engine->setIgnoreMuteRemainder(), 0);
  EXPECT_EQ(engine->setIgnoreMuteRemainder(), 0);
  for (const auto& args : sim.calls("SetIgnoreInCurrentMute")) EXPECT_EQ(args[1], "1");
  EXPECT_TRUE(engine->isCameraStarted());
  EXPECT_EQ(engine->stopCamera(), 0);
  EXPECT_EQ(engine->stopCamera(), 0);
  EXPECT_EQ(sim.calls("StopCamera").size(), 1u);
  EXPECT_EQ(engine->startCamera(), 0);
  EXPECT_EQ(engine->destroy(), 0);
}

// Fails if device lists, choices, mutes and their events do not follow what the SDK reports.
TEST_F(QENWrapperOpsTest, DeviceChoicesFollowTheSdkLists) {
  sim.reset();
  sim.setDevices(1, {{"B", "mic B"}, {"A", "mic A"}, {"B", "second B"}, {"C", "c"}, {"D", "d"},
                     {"E", "e"}, {"F", "f"}});
  sim.setDevices(3, {{"cam-x", "virtual none device"}});
  auto engine = QENWrapper::create(qentest::sdkFolder());
  engine->setCallback(recorder.callback());
  ASSERT_EQ(engine->init({}), 0);
  // Seven reported, five read; the first reported is chosen; a duplicate keeps its first text.
  const auto mics = recorder.last(TLRN_AVC_MICROPHONE_LIST).getMicrophoneList();
  EXPECT_EQ(mics.size(), 4u);  // B, A, B (duplicate), C, D
  EXPECT_EQ(mics.at("B"), "mic B");
  EXPECT_EQ(engine->getSelectedDevice(QENWrapper::kMicrophones), "B");
  // The pair reaches the SDK only once the speaker is chosen.
  const auto pairs = sim.calls("SetAudioDevice");
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0][1], "B");
  EXPECT_EQ(pairs[0][2], "spk-0");
  // A camera described as "none" is not listed: no camera, so the self video is muted.
  EXPECT_TRUE(recorder.last(TLRN_AVC_CAMERA_LIST).getCameraList().empty());
  EXPECT_FALSE(sim.calls("MuteLocalVideo").empty());
  EXPECT_EQ(recorder.types(), (std::vector<int>{13, 18, 14, 19, 23, 12, 17, 16, 20}));

  // The chosen microphone goes: the smallest remaining name is chosen and reported.
  recorder.clear();
  sim.clearCallLog();
  sim.setDevices(1, {{"Z", "z"}, {"K", "k"}});
  sim.inject(R"({"type": 20})");
  ASSERT_TRUE(recorder.waitFor(TLRN_AVC_MICROPHONE_SELECTED));
  auto events = recorder.events();
  ASSERT_EQ(recorder.types(), (std::vector<int>{13, 18}));
  EXPECT_EQ(events[1].record.getSelectedMicrophone(), "K");
  EXPECT_EQ(events[1].record.getMicrophoneList(), events[0].record.getMicrophoneList());
  EXPECT_EQ(sim.calls("SetAudioDevice").at(0).at(1), "K");

  // The last speaker goes: nothing chosen, muted, and reported before the empty list.
  recorder.clear();
  sim.clearCallLog();
  sim.setDevices(2, {});
  sim.inject(R"({"type": 21})");
  ASSERT_TRUE(recorder.waitFor(TLRN_AVC_SPEAKER_SELECTED));
  events = recorder.events();
  ASSERT_EQ(recorder.types(), (std::vector<int>{22, 14, 19}));
  EXPECT_TRUE(events[0].record.isSpeakerMuted());
  EXPECT_TRUE(events[1].record.getSpeakerList().empty());
  EXPECT_EQ(events[2].record.getSelectedSpeaker(), "");
  EXPECT_TRUE(sim.calls("SetAudioDevice").empty());
  EXPECT_EQ(sim.calls("SetSpeakerVolume").at(0).at(1), "0");
  EXPECT_EQ(engine->destroy(), 0);
}

// Fails if streams are drawn into or detached from the wrong window, if the stream id is read
// loosely, or if the local stream is drawn without starting the camera.
TEST_F(QENWrapperOpsTest, RenderStreamAttachAndDetach) {
  auto engine = make(State::InCall);
  engine->stopCamera();
  sim.clearCallLog();
  // Local stream: the camera starts first, then the window gets it.
  EXPECT_EQ(engine->renderStream({"1", 1, true, "winA", 11}), 0);
  auto log = sim.callLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0]["fn"].asString(), "StartCamera");
  EXPECT_EQ(log[1]["fn"].asString(), "SetStreamWnd");
  EXPECT_EQ(log[1]["args"][2].asString(), "1:1");
  EXPECT_TRUE(engine->isStreamAttached(1));

  for (const char* bad : {"12a", " 12", "", "+", "+-12", "99999999999"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(engine->renderStream({bad, 2, true, "winB", 12}), 17);
  }
  // A remote stream attached again elsewhere is first detached from its window.
  EXPECT_EQ(engine->renderStream({"-5", 2, true, "winB", 12}), 0);
  sim.clearCallLog();
  EXPECT_EQ(engine->renderStream({"-5", 2, true, "winC", 13}), 0);
  log = sim.callLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["fn"].asString(), "DetachStreamWnd");
  EXPECT_EQ(log[1]["fn"].asString(), "SetStreamWnd");
  // Detaching with another window's name does nothing.
  sim.clearCallLog();
  EXPECT_EQ(engine->renderStream({"-5", 2, false, "winB", 0}), 0);
  EXPECT_TRUE(sim.callLog().empty());
  EXPECT_TRUE(engine->isStreamAttached(-5));
  // A refused detach keeps the stream attached; an accepted one forgets it.
  sim.setResult("DetachStreamWnd", 6);
  EXPECT_EQ(engine->renderStream({"-5", 2, false, "winC", 0}), 6);
  EXPECT_TRUE(engine->isStreamAttached(-5));
  sim.clearResult("DetachStreamWnd");
  EXPECT_EQ(engine->renderStream({"-5", 2, false, "winC", 0}), 0);
  EXPECT_FALSE(engine->isStreamAttached(-5));
  // A refused attach leaves nothing to detach.
  sim.setResult("SetStreamWnd", 6);
  EXPECT_EQ(engine->renderStream({"7", 3, true, "winD", 14}), 6);
  EXPECT_FALSE(engine->isStreamAttached(7));
  sim.clearResult("SetStreamWnd");
  EXPECT_EQ(engine->destroy(), 0);
}

}  // namespace
