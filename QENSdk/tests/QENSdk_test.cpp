// The stand-in SDK, loaded with dlopen exactly as the engine loads it.

#include "SdkLibrary.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Upper bound for waiting on the SDK's thread; reaching it means the event never came.
constexpr auto kPatience = std::chrono::seconds(10);

struct SeenEvent {
  VNTR_QEN_Event* event;
  int32_t type;
  int32_t callHandle;
  std::string reason;
  int32_t streamId;
  int32_t width;
  int32_t height;
  int32_t remoteCount;
  bool videoOK;
  int32_t discoveryStatus;
  std::thread::id thread;
};

// The event sink of a test: records what arrives and on which thread.
class EventRecorder : public VNTR_QEN_EventQ {
 public:
  void AppendEvent(VNTR_QEN_Event* event) override {
    SeenEvent seen{event, event->GetType(), event->GetCallHandle(), event->GetReason(),
                   event->GetStreamId(), 0, 0, event->GetRemoteVideoStreamCount(),
                   event->IsVideoOK(), event->GetAutoDiscoveryStatus(),
                   std::this_thread::get_id()};
    event->GetVideoSize(&seen.width, &seen.height);
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mEvents.push_back(seen);
    }
    mArrived.notify_all();
  }
  void Reserved() override {}

  // Waits until an event of this type has arrived (false if it never does).
  bool waitFor(int32_t type, size_t occurrences = 1) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mArrived.wait_for(lock, kPatience, [&] {
      return static_cast<size_t>(std::count_if(mEvents.begin(), mEvents.end(),
                                                [&](const SeenEvent& e) { return e.type == type; })) >=
             occurrences;
    });
  }
  std::vector<SeenEvent> events() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }
  std::vector<int32_t> types() {
    std::vector<int32_t> out;
    for (const SeenEvent& e : events()) {
      out.push_back(e.type);
    }
    return out;
  }
  // For events the test already gave back itself.
  void forget() {
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.clear();
  }
  void freeAll(SdkLibrary& sdk, int32_t core) {
    for (const SeenEvent& e : events()) {
      EXPECT_EQ(VNTR_QEN_SUCCESS, sdk.FreeEvent(core, e.event));
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.clear();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mArrived;
  std::vector<SeenEvent> mEvents;  // guarded by mMutex
};

class LogRecorder : public VNTR_QEN_LogCallback {
 public:
  void SystemLog(const VNTR_QEN_LogRecord* record, const char* message) override {
    std::lock_guard<std::mutex> lock(mMutex);
    ASSERT_NE(nullptr, record);
    mLines.push_back(std::string(record->level) + "|" + record->module + "|" + message);
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLines;
  }

 private:
  std::mutex mMutex;
  std::vector<std::string> mLines;
};

class MediaRecorder : public VNTR_QEN_Media_QoE {
 public:
  void VideoDataCaptured(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  void VideoDataRendered(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  void MicrophoneDataSent(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  void SpeakerDataReceived(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  void DataEncoded(int32_t, int32_t streamId, int32_t, const uint8_t* data, int32_t length,
                   int32_t mediaType, int32_t) override {
    note(true, streamId, data, length, mediaType);
  }
  void DataDecoded(int32_t, int32_t streamId, int32_t, const uint8_t* data, int32_t length,
                   int32_t mediaType, int32_t) override {
    note(false, streamId, data, length, mediaType);
  }
  void RTPPacketReceived(int32_t, int32_t, int32_t, const uint8_t*, int32_t, int32_t, int32_t) override {}
  void RTPPacketSent(int32_t, int32_t, int32_t, const uint8_t*, int32_t, int32_t, int32_t) override {}

  struct Packet {
    bool encoded;
    int32_t streamId;
    std::vector<uint8_t> bytes;
    int32_t mediaType;
  };
  bool waitForPackets(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mArrived.wait_for(lock, kPatience, [&] { return mPackets.size() >= count; });
  }
  std::vector<Packet> packets() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPackets;
  }

 private:
  void note(bool encoded, int32_t streamId, const uint8_t* data, int32_t length, int32_t mediaType) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mPackets.push_back(Packet{encoded, streamId, std::vector<uint8_t>(data, data + length), mediaType});
    }
    mArrived.notify_all();
  }
  std::mutex mMutex;
  std::condition_variable mArrived;
  std::vector<Packet> mPackets;
};

Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
  return value;
}

class QENSdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sdk.loaded()) << sdk.error();
    sdk.Reset();
  }
  void TearDown() override {
    if (core != VNTR_QEN_INVALID_HANDLE) {
      sdk.Destroy(core);
    }
    events.freeAll(sdk, core);
    if (list != nullptr) {
      sdk.DestroyKVList(list);
    }
    // Every event the SDK handed out has been given back.
    EXPECT_EQ(0, sdk.LiveEventCount());
  }

  // A core with a fast scenario (1 ms per call step).
  void start(const std::string& scenario = R"({"stepDelayMs": 1})") {
    ASSERT_EQ(VNTR_QEN_SUCCESS, sdk.LoadScenario(scenario.c_str())) << lastError();
    list = sdk.CreateKVList();
    ASSERT_NE(nullptr, list);
    int32_t error = -5;
    core = sdk.Initialize(&events, &log, list, &error);
    ASSERT_EQ(VNTR_QEN_SUCCESS, error);
    ASSERT_NE(VNTR_QEN_INVALID_HANDLE, core);
  }
  int32_t placeCall(const char* callee, int32_t* error) {
    return sdk.PlaceCall(core, callee, nullptr, list, error);
  }
  int32_t connectCall(const char* callee = "sip:alice@example.com") {
    int32_t error = -5;
    const int32_t call = placeCall(callee, &error);
    EXPECT_EQ(VNTR_QEN_SUCCESS, error);
    EXPECT_TRUE(events.waitFor(VNTR_QEN_SIP_CALL_UAC_CONNECTED));
    return call;
  }
  std::string lastError() { return sdk.text(sdk.GetLastError); }

  SdkLibrary sdk{QENSDK_LIBRARY};
  EventRecorder events;
  LogRecorder log;
  VNTR_QEN_KVList* list = nullptr;
  int32_t core = VNTR_QEN_INVALID_HANDLE;
};

// Fails if an entry point is not exported under its contract name, or the library leaks its
// own symbols into the process (the engine binds by name; clashes would bind the wrong code).
TEST_F(QENSdkTest, ExportsTheContractAndNothingElse) {
  EXPECT_NE(nullptr, sdk.symbol("VNTR_QEN_Initialize"));
  EXPECT_EQ(nullptr, sdk.symbol("_ZN8SimEvent6createE12SimEventData"));
  EXPECT_EQ(nullptr, sdk.symbol("_ZN6SimSdk8instanceEv"));
  EXPECT_STREQ("QENSim 1.0.0", sdk.GetVersion());
}

// Fails if a placed call's events come out of order, from the caller's thread, from more than one
// thread, with the wrong call handle, or if the hang-up is not reported.
TEST_F(QENSdkTest, ConnectedCallProducesItsEventsInOrderFromOneSdkThread) {
  start();
  ASSERT_EQ(VNTR_QEN_SUCCESS, sdk.RegisterClient(core, list, 0, 0));
  ASSERT_TRUE(events.waitFor(VNTR_QEN_SIP_REGISTER_SUCCESS));
  const int32_t call = connectCall();
  ASSERT_TRUE(events.waitFor(VNTR_QEN_REFRESH_ACTIVE_SPEAKER));
  ASSERT_EQ(VNTR_QEN_SUCCESS, sdk.TerminateCall(core, call));
  ASSERT_TRUE(events.waitFor(VNTR_QEN_SIP_CALL_CLOSED));

  const std::vector<int32_t> expected = {
      VNTR_QEN_SIP_REGISTER_SUCCESS, VNTR_QEN_SIP_CALL_TRYING,
      VNTR_QEN_SIP_CALL_RINGING, VNTR_QEN_SIP_CALL_UAC_CONNECTED,
      VNTR_QEN_STREAM_VIDEO_LOCAL_RESOLUTIONCHANGED, VNTR_QEN_REMOTE_VIDEO_REFRESH,
      VNTR_QEN_REMOTE_VIDEO_STATUSCHANGED, VNTR_QEN_STREAM_VIDEO_REMOTE_RESOLUTIONCHANGED,
      VNTR_QEN_REFRESH_ACTIVE_SPEAKER, VNTR_QEN_SIP_CALL_CLOSED};
  EXPECT_EQ(expected, events.types());

  const std::vector<SeenEvent> seen = events.events();
  for (const SeenEvent& e : seen) {
    EXPECT_NE(std::this_thread::get_id(), e.thread);
    EXPECT_EQ(seen.front().thread, e.thread);
    if (e.type != VNTR_QEN_SIP_REGISTER_SUCCESS) {
      EXPECT_EQ(call, e.callHandle) << e.type;
    }
  }
  EXPECT_EQ("HANGUP", seen.back().reason);
  EXPECT_EQ(640, seen[4].width);
  EXPECT_EQ(360, seen[4].height);
  EXPECT_EQ(1, seen[5].remoteCount);
  EXPECT_EQ(seen[6].streamId, seen[7].streamId);
  // The call is gone: a second hang-up is refused.
  EXPECT_EQ(VNTR_QEN_ERR_INVALID_CALL, sdk.TerminateCall(core, call));
  const std::vector<std::string> lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("INFO|QENSim|Core started: QENSim 1.0.0", lines.front());
}

// Fails if a scripted callee outcome produces the wrong events, reason or place-call error.
TEST_F(QENSdkTest, CalleeOutcomesFollowTheScenario) {
  start(R"({"stepDelayMs": 1, "calls": {
      "sip:busy@x": {"outcome": "busy"},
      "sip:away@x": {"outcome": "noanswer"},
      "sip:gone@x": {"outcome": "reject", "reason": "PEERNOTFOUND"},
      "sip:broken@x": {"outcome": "error", "error": 19}}})");
  struct Case {
    const char* callee;
    std::vector<int32_t> types;
    const char* reason;
    int32_t placeError;
  };
  const Case cases[] = {
      {"sip:busy@x", {VNTR_QEN_SIP_CALL_TRYING, VNTR_QEN_SIP_CALL_CLOSED}, "BUSY", 0},
      {"sip:away@x",
       {VNTR_QEN_SIP_CALL_TRYING, VNTR_QEN_SIP_CALL_RINGING, VNTR_QEN_SIP_CALL_CLOSED},
       "NOANSWER", 0},
      {"sip:gone@x", {VNTR_QEN_SIP_CALL_TRYING, VNTR_QEN_SIP_CALL_CLOSED}, "PEERNOTFOUND", 0},
      {"sip:broken@x", {}, "", 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.callee);
    int32_t error = -5;
    const int32_t call = placeCall(c.callee, &error);
    EXPECT_EQ(c.placeError, error);
    if (c.placeError != 0) {
      EXPECT_EQ(VNTR_QEN_INVALID_HANDLE, call);
      EXPECT_TRUE(events.types().empty());
      continue;
    }
    ASSERT_TRUE(events.waitFor(VNTR_QEN_SIP_CALL_CLOSED));
    EXPECT_EQ(c.types, events.types());
    EXPECT_EQ(c.reason, events.events().back().reason);
    events.freeAll(sdk, core);
  }
}

// Fails if the statistics call breaks the "buffer too small, need n" protocol or writes past the
// caller's records.
TEST_F(QENSdkTest, StatisticsFollowTheNeedMoreProtocol) {
  start(R"J({"stepDelayMs": 1, "statistics": [
      {"channelName": "Remote Video", "strParticipantName": "Ann", "videoRate": "512"},
      {"channelName": "Audio", "videoRate": "(null)", "audioEncrypt": "true"},
      {"channelName": "Content"}]})J");
  std::vector<VNTR_QEN_MediaStatistics> records(4);
  int32_t count = 1;
  EXPECT_EQ(VNTR_QEN_ERR_INVALID_CALL, sdk.GetMediaStatistics(core, 77, records.data(), &count));
  const int32_t call = connectCall();

  std::memset(records.data(), 'x', records.size() * sizeof(records[0]));
  count = 1;
  ASSERT_EQ(VNTR_QEN_ERR_BUFFER_TOO_SMALL, sdk.GetMediaStatistics(core, call, records.data(), &count));
  EXPECT_EQ(3, count);
  EXPECT_EQ('x', records[0].channelName[0]);  // nothing written on "need more"
  ASSERT_EQ(VNTR_QEN_SUCCESS, sdk.GetMediaStatistics(core, call, records.data(), &count));
  EXPECT_EQ(3, count);
  EXPECT_STREQ("Remote Video", records[0].channelName);
  EXPECT_STREQ("Ann", records[0].strParticipantName);
  EXPECT_STREQ("(null)", records[1].videoRate);
  EXPECT_STREQ("true", records[1].audioEncrypt);
  EXPECT_STREQ("", records[2].videoRate);
  EXPECT_EQ('x', records[3].channelName[0]);
}

// Fails if device enumeration overruns the caller's five records, mis-reports the count, or
// copies a name without its terminating NUL.
TEST_F(QENSdkTest, DeviceEnumerationStaysInsideTheCallersRecords) {
  start();
  std::vector<VNTR_QEN_DeviceInfo> table(7);
  for (size_t i = 0; i < table.size(); ++i) {
    std::memset(&table[i], 0, sizeof(table[i]));
    std::snprintf(table[i].name, sizeof(table[i].name), "cam-%zu", i);
    std::snprintf(table[i].description, sizeof(table[i].description), "Camera %zu", i);
  }
  std::memset(table[0].name, 'n', sizeof(table[0].name));  // no NUL at all
  ASSERT_EQ(VNTR_QEN_SUCCESS, sdk.SetDevices(VNTR_QEN_DEVICE_CAMERA, table.data(), 7));

  std::vector<VNTR_QEN_DeviceInfo> out(6);
  std::memset(out.data(), 'x', out.size() * sizeof(out[0]));
  int32_t count = VNTR_QEN_MAX_DEVICES;
  ASSERT_EQ(VNTR_QEN_ERR_BUFFER_TOO_SMALL,
            sdk.EnumerateDevices(core, VNTR_QEN_DEVICE_CAMERA, out.data(), &count));
  EXPECT_EQ(7, count);
  EXPECT_EQ(255u, std::strlen(out[0].name));
  EXPECT_STREQ("cam-4", out[4].name);
  EXPECT_STREQ("Camera 4", out[4].description);
  EXPECT_EQ('x', out[5].name[0]);

  count = VNTR_QEN_MAX_DEVICES;
  ASSERT_EQ(VNTR_QEN_SUCCESS, sdk.EnumerateDevices(core, VNTR_QEN_DEVICE_MICROPHONE, out.data(), &count));
  EXPECT_EQ(1, count);
  EXPECT_STREQ("mic-0", out[0].name);
  EXPECT_EQ(VNTR_QEN_ERR_INVALID_ARGUMENT, sdk.EnumerateDevices(core, 5, out.data(), &count));
  EXPECT_EQ(VNTR_QEN_SUCCESS, sdk.SetVideoDevice(core, "cam-4"));
  EXPECT_EQ(VNTR_QEN_SUCCESS, sdk.SetVideoDevice(core, ""));
  EXPECT_EQ(VNTR_QEN_ERR_NOT_FOUND, sdk.SetVideoDevice(core, "cam-9"));
}

// Fails if a forced result is not returned, an unknown name is accepted, or the call log and the
// configuration snapshot do not show what the caller passed.
TEST_F(QENSdkTest, ForcedResultsCallLogAndConfigurationReadBack) {
  start();
  EXPECT_EQ(VNTR_QEN_ERR_INVALID_ARGUMENT, sdk.SetResult("NoSuchEntry", 3));
  ASSERT_EQ(VNTR_QEN_SUCCESS, sdk.SetResult("RegisterClient", 8));
  EXPECT_EQ(8, sdk.RegisterClient(core, list, 0, 0));
  ASSERT_EQ(VNTR_QEN_SUCCESS, sdk.ClearResult("RegisterClient"));
  ASSERT_EQ(VNTR_QEN_SUCCESS, sdk.SetResult("PlaceCall", 21));

  ASSERT_EQ(VNTR_QEN_SUCCESS, list->Set(5, "Tellurion_USER"));
  ASSERT_EQ(VNTR_QEN_SUCCESS, list->Set(10, "512"));
  ASSERT_EQ(VNTR_QEN_SUCCESS, sdk.UpdateConfig(core, list));
  int32_t error = 0;
  EXPECT_EQ(VNTR_QEN_INVALID_HANDLE, placeCall("sip:bob@example.com", &error));
  EXPECT_EQ(21, error);

  ASSERT_EQ(VNTR_QEN_SUCCESS, list->Set(10, "768"));
  ASSERT_EQ(VNTR_QEN_SUCCESS, sdk.UpdateConfig(core, list));
  ASSERT_EQ(VNTR_QEN_SUCCESS, sdk.UpdateConfig(core, list));
  const Json::Value config = parse(sdk.text(sdk.GetConfig));
  EXPECT_EQ("Tellurion_USER", config["5"].asString());
  EXPECT_EQ("768", config["10"].asString());
  // Each value the rate was handed over with, once per change: the snapshot alone shows the last.
  const Json::Value history = parse(sdk.text(sdk.GetConfigHistory));
  ASSERT_GE(history["10"].size(), 2u);
  EXPECT_EQ("512", history["10"][history["10"].size() - 2].asString());
  EXPECT_EQ("768", history["10"][history["10"].size() - 1].asString());
  EXPECT_EQ("Tellurion_USER", history["5"][history["5"].size() - 1].asString());

  const Json::Value calls = parse(sdk.text(sdk.GetCallLog));
  ASSERT_TRUE(calls.isArray());
  std::vector<std::string> names;
  for (const Json::Value& c : calls) {
    names.push_back(c["fn"].asString());
  }
  const std::vector<std::string> expected = {"CreateKVList", "Initialize", "RegisterClient",
                                             "UpdateConfig", "PlaceCall", "UpdateConfig",
                                             "UpdateConfig"};
  EXPECT_EQ(expected, names);
  EXPECT_EQ("sip:bob@example.com", calls[4]["args"][1].asString());
  EXPECT_EQ("0", calls[2]["args"][2].asString());

  // The protocol refuses a short buffer and says how much it needs.
  char small[4];
  int32_t size = sizeof(small);
  EXPECT_EQ(VNTR_QEN_ERR_BUFFER_TOO_SMALL, sdk.GetCallLog(small, &size));
  EXPECT_GT(size, 4);
}

// Fails if a connected call sends no media to the registered sink, sends the wrong kind for the
// flags, or the packets are not H.264 Annex-B units of the scripted size.
TEST_F(QENSdkTest, ConnectedCallStreamsVideoToTheMediaSink) {
  start(R"({"stepDelayMs": 1, "media": {"packetsPerSecond": 200, "packetBytes": 300}})");
  MediaRecorder media;
  ASSERT_EQ(VNTR_QEN_SUCCESS,
            sdk.EnableMediaQoE(core, &media,
                               VNTR_QEN_QOE_ENCODED_VIDEO | VNTR_QEN_QOE_DECODED_CONTENT |
                                   VNTR_QEN_QOE_DECODED_VIDEO));
  const int32_t call = connectCall();
  ASSERT_TRUE(media.waitForPackets(6));
  ASSERT_EQ(VNTR_QEN_SUCCESS, sdk.DisableMediaQoE(core));
  const std::vector<MediaRecorder::Packet> packets = media.packets();
  bool sawDecoded = false;
  bool sawEncoded = false;
  for (const MediaRecorder::Packet& p : packets) {
    ASSERT_EQ(300u, p.bytes.size());
    EXPECT_EQ(0, p.bytes[0]);
    EXPECT_EQ(1, p.bytes[3]);
    const int nalType = p.bytes[4] & 0x1f;
    EXPECT_TRUE(nalType == 5 || nalType == 1) << nalType;
    EXPECT_EQ(VNTR_QEN_QOE_MEDIA_VIDEO, p.mediaType);
    sawDecoded |= !p.encoded;
    sawEncoded |= p.encoded;
  }
  EXPECT_TRUE(sawDecoded);
  EXPECT_TRUE(sawEncoded);
  EXPECT_EQ(5, packets.front().bytes[4] & 0x1f);  // the stream opens with a key frame
  EXPECT_EQ(VNTR_QEN_SUCCESS, sdk.TerminateCall(core, call));
  ASSERT_TRUE(events.waitFor(VNTR_QEN_SIP_CALL_CLOSED));
}

// Fails if the built-in default (no scenario at all) does not connect an arbitrary callee and
// stream a modest video to the media sink, which the demo and black-box tests rely on.
TEST_F(QENSdkTest, DefaultScenarioConnectsAnyCalleeAndStreamsVideo) {
  list = sdk.CreateKVList();
  int32_t error = -5;
  core = sdk.Initialize(&events, &log, list, &error);
  ASSERT_EQ(VNTR_QEN_SUCCESS, error);
  MediaRecorder media;
  ASSERT_EQ(VNTR_QEN_SUCCESS, sdk.EnableMediaQoE(core, &media, VNTR_QEN_QOE_DECODED_VIDEO));
  const int32_t call = connectCall("sip:anyone@example.org");
  ASSERT_TRUE(media.waitForPackets(2));
  const std::vector<MediaRecorder::Packet> packets = media.packets();
  EXPECT_EQ(1200u, packets.front().bytes.size());
  EXPECT_FALSE(packets.front().encoded);
  EXPECT_EQ(2, packets.front().streamId);
  ASSERT_EQ(VNTR_QEN_SUCCESS, sdk.DisableMediaQoE(core));
  ASSERT_EQ(VNTR_QEN_SUCCESS, sdk.TerminateCall(core, call));
  ASSERT_TRUE(events.waitFor(VNTR_QEN_SIP_CALL_CLOSED));
}

// Fails if an injected event loses its fields, a double or foreign FreeEvent is accepted, or bad
// event JSON is accepted.
TEST_F(QENSdkTest, InjectedEventsCarryTheirFieldsAndAreFreedOnce) {
  start();
  ASSERT_EQ(VNTR_QEN_SUCCESS,
            sdk.InjectEvent(-1, R"({"type": 37, "videoOK": false, "callHandle": 9})"));
  ASSERT_EQ(VNTR_QEN_SUCCESS,
            sdk.InjectEvent(core, R"({"type": 39, "autoDiscoveryStatus": 0,
                                     "reason": "DISCOVERY_ERROR_NO_MEDIA_PORT"})"));
  ASSERT_TRUE(events.waitFor(VNTR_QEN_AUTODISCOVERY_STATUS_CHANGED));
  const std::vector<SeenEvent> seen = events.events();
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(VNTR_QEN_BANDWIDTH_LIMITATION, seen[0].type);
  EXPECT_FALSE(seen[0].videoOK);
  EXPECT_EQ(9, seen[0].callHandle);
  EXPECT_EQ("DISCOVERY_ERROR_NO_MEDIA_PORT", seen[1].reason);
  EXPECT_EQ(2, sdk.LiveEventCount());

  EXPECT_EQ(VNTR_QEN_SUCCESS, sdk.FreeEvent(core, seen[0].event));
  EXPECT_EQ(VNTR_QEN_ERR_INVALID_ARGUMENT, sdk.FreeEvent(core, seen[0].event));
  int notAnEvent = 0;
  EXPECT_EQ(VNTR_QEN_ERR_INVALID_ARGUMENT,
            sdk.FreeEvent(core, reinterpret_cast<VNTR_QEN_Event*>(&notAnEvent)));
  EXPECT_EQ(VNTR_QEN_SUCCESS, sdk.FreeEvent(core, seen[1].event));
  EXPECT_EQ(0, sdk.LiveEventCount());
  events.forget();
}

// Fails if events still unfreed when the core is destroyed become invalid (the engine frees its
// leftovers after VNTR_QEN_Destroy), or if Destroy leaves the core running.
TEST_F(QENSdkTest, EventsOutliveTheirCoreUntilFreed) {
  start();
  connectCall();
  ASSERT_EQ(VNTR_QEN_SUCCESS, sdk.Destroy(core));
  EXPECT_EQ(0, sdk.LiveCoreCount());
  EXPECT_EQ(VNTR_QEN_ERR_INVALID_CORE, sdk.Destroy(core));
  const std::vector<SeenEvent> seen = events.events();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(static_cast<int64_t>(seen.size()), sdk.LiveEventCount());
  EXPECT_EQ(VNTR_QEN_SIP_CALL_TRYING, seen.front().event->GetType());
  core = VNTR_QEN_INVALID_HANDLE;  // TearDown frees the events with a dead handle
}

// Fails if the configuration list's read without a size writes past the 2048 bytes that
// callers provide, or a missing key leaves stale text in the buffer.
TEST_F(QENSdkTest, ConfigurationListReadIsBounded) {
  start();
  const std::string longValue(3000, 'v');
  ASSERT_EQ(VNTR_QEN_SUCCESS, list->Set(5, longValue.c_str()));
  std::vector<char> buffer(VNTR_QEN_KV_MAX_VALUE + 16, 'x');
  EXPECT_EQ(VNTR_QEN_SUCCESS, list->Get(5, buffer.data(), 0));
  EXPECT_EQ(static_cast<size_t>(VNTR_QEN_KV_MAX_VALUE - 1), std::strlen(buffer.data()));
  EXPECT_EQ('x', buffer[VNTR_QEN_KV_MAX_VALUE]);
  EXPECT_EQ(VNTR_QEN_ERR_NOT_FOUND, list->Get(6, buffer.data(), 0));
  EXPECT_STREQ("", buffer.data());
  EXPECT_EQ(VNTR_QEN_ERR_INVALID_ARGUMENT, list->Set(6, nullptr));
}

// Fails if bad scenario JSON or a misspelt member is accepted (a typo must not silently leave
// the default behaviour in place), or a refused scenario replaces the previous one.
TEST_F(QENSdkTest, BadScenariosAreRefusedWithAReason) {
  struct Case {
    const char* name;
    const char* json;
    const char* errorPart;
  };
  const Case cases[] = {
      {"not json", "{", "bad JSON"},
      {"typo", R"({"stepDelay": 1})", "scenario.stepDelay"},
      {"bad outcome", R"({"calls": {"default": {"outcome": "maybe"}}})", "outcome"},
      {"huge packets", R"({"media": {"packetBytes": 99999999}})", "media.packetBytes"},
      {"unknown result", R"({"results": {"Nope": 1}})", "results.Nope"},
      {"event without type", R"({"calls": {"default": {"afterConnect": [{"delayMs": 1}]}}})", "type"},
  };
  ASSERT_EQ(VNTR_QEN_SUCCESS, sdk.LoadScenario(R"({"registration": "failure"})"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VNTR_QEN_ERR_INVALID_ARGUMENT, sdk.LoadScenario(c.json));
    EXPECT_NE(std::string::npos, lastError().find(c.errorPart)) << lastError();
  }
  // The scenario loaded before the refusals still holds.
  list = sdk.CreateKVList();
  int32_t error = 0;
  core = sdk.Initialize(&events, nullptr, list, &error);
  ASSERT_EQ(VNTR_QEN_SUCCESS, sdk.RegisterClient(core, list, 0, 0));
  ASSERT_TRUE(events.waitFor(VNTR_QEN_SIP_REGISTER_FAILURE));
}

// Fails if the scenario named by QENSIM_SCENARIO is not applied to the whole process, or an
// unreadable one does not fall back to the default with a reason.
TEST_F(QENSdkTest, ScenarioFileFromTheEnvironment) {
  const tltest::TempFolder dir("qensim");
  const std::string path = dir.path() + "/scenario.json";
  {
    std::ofstream out(path);
    out << R"({"stepDelayMs": 1, "autoDiscovery": {"status": 0, "reason": "TIMEOUT"},
               "devices": {"speakers": [{"name": "hdmi", "description": "HDMI Audio"},
                                        {"name": "usb", "description": "USB Headset"}]}})";
  }
  ASSERT_EQ(0, setenv("QENSIM_SCENARIO", path.c_str(), 1));
  sdk.Reset();
  list = sdk.CreateKVList();
  int32_t error = 0;
  core = sdk.Initialize(&events, nullptr, list, &error);
  std::vector<VNTR_QEN_DeviceInfo> out(5);
  int32_t count = 5;
  ASSERT_EQ(VNTR_QEN_SUCCESS, sdk.EnumerateDevices(core, VNTR_QEN_DEVICE_SPEAKER, out.data(), &count));
  EXPECT_EQ(2, count);
  EXPECT_STREQ("usb", out[1].name);
  ASSERT_EQ(VNTR_QEN_SUCCESS, sdk.StartHttpTunnelAutoDiscovery(core, "example.com", "5061", "", "u"));
  ASSERT_TRUE(events.waitFor(VNTR_QEN_AUTODISCOVERY_STATUS_CHANGED));
  EXPECT_EQ(0, events.events().back().discoveryStatus);
  EXPECT_EQ("TIMEOUT", events.events().back().reason);

  ASSERT_EQ(0, setenv("QENSIM_SCENARIO", (dir.path() + "/missing.json").c_str(), 1));
  sdk.Reset();
  EXPECT_NE(std::string::npos, lastError().find("missing.json"));
  count = 5;
  ASSERT_EQ(VNTR_QEN_SUCCESS, sdk.EnumerateDevices(core, VNTR_QEN_DEVICE_SPEAKER, out.data(), &count));
  EXPECT_EQ(1, count);
  unsetenv("QENSIM_SCENARIO");
}

}  // namespace
