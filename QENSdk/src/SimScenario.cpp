/*
 * Turns scenario JSON into a SimScenario, starting from built-in defaults and changing only the
 * members the text gives. Each JSON object is read through a Reader, and every Reader, including
 * nested ones and those made inside parseEvent, writes into the same error string. So the first
 * problem found anywhere stops all later reads, and every ok() check sees it. After reading, each
 * object refuses members it did not read. One table of statistics field names serves both the
 * default records and parsed records. The whole result is returned only when no problem was
 * recorded.
 */
#include "SimScenario.h"

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>

namespace {

// Limits on scenario numbers: each keeps a script from stalling a test or exhausting memory.
constexpr int32_t kMaxDelayMs = 600000;          // ten minutes
constexpr int32_t kMaxPacketsPerSecond = 1000;   // one tick per millisecond
constexpr int32_t kMinPacketBytes = 5;           // start code and NAL header
constexpr int32_t kMaxPacketBytes = 1 << 20;     // bounds the buffer allocated per packet
constexpr int32_t kMaxVideoDimension = 8192;
constexpr int32_t kMaxRemoteStreams = 16;
// The error text in readStatistics writes this 64 out as literal text, so changing the limit means
// changing that text too.
constexpr Json::ArrayIndex kMaxStatisticsRecords = 64;
constexpr Json::ArrayIndex kMaxDevicesPerType = 64;

using StatsField = char (VNTR_QEN_MediaStatistics::*)[VNTR_QEN_STATS_FIELD_BYTES];
struct StatsFieldName {
  const char* name;
  StatsField field;
};
// The table's order sets the order in which readStatistics reads the fields, and the names are the
// JSON member names.
constexpr StatsFieldName kStatsFields[] = {
    {"channelName", &VNTR_QEN_MediaStatistics::channelName},
    {"strStreamId", &VNTR_QEN_MediaStatistics::strStreamId},
    {"strParticipantName", &VNTR_QEN_MediaStatistics::strParticipantName},
    {"remoteSystemId", &VNTR_QEN_MediaStatistics::remoteSystemId},
    {"callRate", &VNTR_QEN_MediaStatistics::callRate},
    {"packetsLost", &VNTR_QEN_MediaStatistics::packetsLost},
    {"packetLoss", &VNTR_QEN_MediaStatistics::packetLoss},
    {"videoProtocol", &VNTR_QEN_MediaStatistics::videoProtocol},
    {"videoRate", &VNTR_QEN_MediaStatistics::videoRate},
    {"videoRateUsed", &VNTR_QEN_MediaStatistics::videoRateUsed},
    {"videoFrameRate", &VNTR_QEN_MediaStatistics::videoFrameRate},
    {"videoPacketsLost", &VNTR_QEN_MediaStatistics::videoPacketsLost},
    {"videoJitter", &VNTR_QEN_MediaStatistics::videoJitter},
    {"videoFormat", &VNTR_QEN_MediaStatistics::videoFormat},
    {"errorConcealment", &VNTR_QEN_MediaStatistics::errorConcealment},
    {"audioProtocol", &VNTR_QEN_MediaStatistics::audioProtocol},
    {"audioRate", &VNTR_QEN_MediaStatistics::audioRate},
    {"audioPacketsLost", &VNTR_QEN_MediaStatistics::audioPacketsLost},
    {"audioJitter", &VNTR_QEN_MediaStatistics::audioJitter},
    {"audioEncrypt", &VNTR_QEN_MediaStatistics::audioEncrypt},
    {"videoEncrypt", &VNTR_QEN_MediaStatistics::videoEncrypt},
    {"reserved", &VNTR_QEN_MediaStatistics::reserved},
    {"audioReceivedPacket", &VNTR_QEN_MediaStatistics::audioReceivedPacket},
    {"roundTripTime", &VNTR_QEN_MediaStatistics::roundTripTime},
    {"fullIntraFrameRequest", &VNTR_QEN_MediaStatistics::fullIntraFrameRequest},
    {"intraFrameSent", &VNTR_QEN_MediaStatistics::intraFrameSent},
    {"packetsCount", &VNTR_QEN_MediaStatistics::packetsCount},
    {"overallCPULoad", &VNTR_QEN_MediaStatistics::overallCPULoad},
};
// Adding a field to the record without a name here stops the build.
static_assert(sizeof(kStatsFields) / sizeof(kStatsFields[0]) == VNTR_QEN_STATS_FIELD_COUNT,
              "every statistics field has a name");

// Expands the contract's entry-point list into one string per entry point, spelt as in the code.
const char* const kEntryPoints[] = {
#define VNTR_QEN_NAME_TEXT(Name) #Name,
    VNTR_QEN_ENTRY_POINTS(VNTR_QEN_NAME_TEXT)
#undef VNTR_QEN_NAME_TEXT
};

// Reads one JSON object, refusing members it does not know (a typo must not pass silently) and
// members of the wrong type or out of range. The first problem is kept; later reads do nothing.
class Reader {
 public:
  // A non-object fails at once, and because take() then returns null, every later read on this
  // Reader does nothing.
  Reader(const Json::Value& object, std::string path, std::string* error)
      : mObject(object), mPath(std::move(path)), mError(error) {
    if (!object.isObject()) {
      fail(mPath + " must be an object");
    }
  }

  // The error string is shared, so this is false once any Reader using the same string has failed,
  // not only this one.
  bool ok() const { return mError->empty(); }

  // An absent key leaves out at its prior value, so callers preset defaults; a present but bad
  // value also leaves out unchanged and records the failure.
  void integer(const char* key, int32_t& out, int32_t min, int32_t max) {
    const Json::Value* v = take(key);
    if (v == nullptr) {
      return;
    }
    if (!v->isInt() || v->asInt() < min || v->asInt() > max) {
      fail(name(key) + " must be an integer from " + std::to_string(min) + " to " +
           std::to_string(max));
      return;
    }
    out = v->asInt();
  }
  void text(const char* key, std::string& out) {
    const Json::Value* v = take(key);
    if (v == nullptr) {
      return;
    }
    if (!v->isString()) {
      fail(name(key) + " must be a string");
      return;
    }
    out = v->asString();
  }
  void boolean(const char* key, bool& out) {
    const Json::Value* v = take(key);
    if (v == nullptr) {
      return;
    }
    if (!v->isBool()) {
      fail(name(key) + " must be true or false");
      return;
    }
    out = v->asBool();
  }
  // A member handled by the caller; null when absent.
  const Json::Value* take(const char* key) {
    // Returns null once any failure is recorded, which makes every read after the first problem a
    // no-op; marks the key as read even if the caller then rejects its value.
    if (!ok() || !mObject.isObject() || !mObject.isMember(key)) {
      return nullptr;
    }
    mKnown.insert(key);
    return &mObject[key];
  }
  std::string name(const std::string& key) const { return mPath + "." + key; }
  // Only the first message survives; later failures are dropped so the error names the earliest
  // problem.
  void fail(const std::string& message) {
    if (ok()) {
      *mError = message;
    }
  }
  // Call after every read: refuses what was not read.
  void finish() {
    // Skipped after a failure, so an unknown member never hides the earlier problem.
    if (!ok() || !mObject.isObject()) {
      return;
    }
    for (const std::string& member : mObject.getMemberNames()) {
      if (mKnown.count(member) == 0) {
        fail(name(member) + " is not a known member");
        return;
      }
    }
  }

 private:
  const Json::Value& mObject;
  std::string mPath;
  std::string* mError;
  std::set<std::string> mKnown;
};

// Keys that match no table name are ignored, and fields not given stay zeroed, which leaves them
// as empty text.
VNTR_QEN_MediaStatistics makeRecord(std::initializer_list<std::pair<const char*, const char*>> values) {
  VNTR_QEN_MediaStatistics record{};
  for (const auto& [key, value] : values) {
    for (const StatsFieldName& f : kStatsFields) {
      if (std::strcmp(f.name, key) == 0) {
        simCopyText(record.*(f.field), VNTR_QEN_STATS_FIELD_BYTES, value);
      }
    }
  }
  return record;
}

// Fills event in place (delayMs on the event itself, the rest in its data) and returns a copy of
// the data, or nullopt once the shared error is set.
std::optional<SimEventData> readEventData(Reader& r, SimScriptedEvent& event) {
  SimEventData& d = event.data;
  r.integer("type", d.type, -1000, 1000);
  r.integer("delayMs", event.delayMs, 0, kMaxDelayMs);
  // take() is used only to learn whether the member is present; hasCallHandle becomes true even
  // when the value then fails, though the event is then refused as a whole.
  if (r.take("callHandle") != nullptr) {
    event.hasCallHandle = true;
    r.integer("callHandle", d.callHandle, INT32_MIN, INT32_MAX);
  }
  r.text("reason", d.reason);
  r.integer("width", d.width, 0, kMaxVideoDimension);
  r.integer("height", d.height, 0, kMaxVideoDimension);
  r.integer("streamId", d.streamId, INT32_MIN, INT32_MAX);
  r.text("remoteVideoDisplayName", d.remoteVideoDisplayName);
  r.integer("remoteVideoStreamCount", d.remoteVideoStreamCount, 0, INT32_MAX);
  r.boolean("videoOK", d.videoOK);
  r.integer("autoDiscoveryStatus", d.autoDiscoveryStatus, INT32_MIN, INT32_MAX);
  r.boolean("muted", d.muted);
  r.text("peerName", d.peerName);
  r.text("callerDisplayName", d.callerDisplayName);
  r.text("calleeDisplayName", d.calleeDisplayName);
  r.integer("callMode", d.callMode, INT32_MIN, INT32_MAX);
  r.text("plugDeviceName", d.plugDeviceName);
  r.text("plugDeviceHandle", d.plugDeviceHandle);
  r.boolean("plugDeviceStatus", d.plugDeviceStatus);
  r.text("networkIPAddress", d.networkIPAddress);
  r.boolean("activeSpeaker", d.activeSpeaker);
  r.integer("activeSpeakerStreamId", d.activeSpeakerStreamId, INT32_MIN, INT32_MAX);
  r.finish();
  if (!r.ok()) {
    return std::nullopt;
  }
  return d;
}

// Reads one callee's script into call, which the caller has already placed at its final home in
// the scenario, so fields not given keep their current values.
bool readCall(const Json::Value& value, const std::string& path, SimCallScript& call,
              std::string* error) {
  Reader r(value, path, error);
  std::string outcome;
  r.text("outcome", outcome);
  // An absent outcome keeps the script's current outcome; a present but unknown word is refused.
  if (!outcome.empty()) {
    static const std::map<std::string, SimCallScript::Outcome> kOutcomes = {
        {"connect", SimCallScript::Outcome::Connect}, {"busy", SimCallScript::Outcome::Busy},
        {"noanswer", SimCallScript::Outcome::NoAnswer}, {"reject", SimCallScript::Outcome::Reject},
        {"error", SimCallScript::Outcome::Error}};
    auto it = kOutcomes.find(outcome);
    if (it == kOutcomes.end()) {
      r.fail(r.name("outcome") + " must be connect, busy, noanswer, reject or error");
    } else {
      call.outcome = it->second;
    }
  }
  r.text("reason", call.reason);
  r.integer("error", call.error, 1, INT32_MAX);
  r.integer("remoteStreams", call.remoteStreams, 0, kMaxRemoteStreams);
  r.boolean("contentSupported", call.contentSupported);
  if (const Json::Value* events = r.take("afterConnect")) {
    if (!events->isArray()) {
      r.fail(r.name("afterConnect") + " must be an array");
    } else {
      // Each event is parsed with its own Reader on the shared error, so one bad event makes
      // r.ok() false and ends the loop; events before it are already appended.
      for (Json::ArrayIndex i = 0; i < events->size() && r.ok(); ++i) {
        auto event = SimScenario::parseEvent((*events)[i], error);
        if (event) {
          call.afterConnect.push_back(*event);
        }
      }
    }
  }
  r.finish();
  return r.ok();
}

// A listed type replaces that whole table, while an unlisted type keeps the devices already in
// tables.
bool readDevices(const Json::Value& value, SimDeviceTables& tables, std::string* error) {
  Reader r(value, "devices", error);
  const char* const kTypes[] = {"microphones", "speakers", "cameras", "monitors"};
  // The index into kTypes is also the index into tables, so the array's order sets which table
  // each JSON member fills.
  for (size_t type = 0; type < 4 && r.ok(); ++type) {
    const Json::Value* list = r.take(kTypes[type]);
    if (list == nullptr) {
      continue;
    }
    if (!list->isArray() || list->size() > kMaxDevicesPerType) {
      r.fail(r.name(kTypes[type]) + " must be an array of at most 64 devices");
      break;
    }
    std::vector<SimDevice> devices;
    // A failing device's Reader sets the shared error, which stops this loop and the outer one;
    // the half-read list is still assigned, but parse then returns nullopt.
    for (Json::ArrayIndex i = 0; i < list->size() && r.ok(); ++i) {
      Reader d((*list)[i], r.name(kTypes[type]) + "[" + std::to_string(i) + "]", error);
      SimDevice device;
      d.text("name", device.name);
      d.text("description", device.description);
      d.finish();
      devices.push_back(device);
    }
    tables[type] = std::move(devices);
  }
  r.finish();
  return r.ok();
}

// Builds all records first and replaces out only when every one passes, so a bad record leaves the
// earlier list untouched; a field not given becomes empty text.
bool readStatistics(const Json::Value& value, std::vector<VNTR_QEN_MediaStatistics>& out,
                    std::string* error) {
  if (!value.isArray() || value.size() > kMaxStatisticsRecords) {
    *error = "statistics must be an array of at most 64 records";
    return false;
  }
  std::vector<VNTR_QEN_MediaStatistics> records;
  for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
    Reader r(value[i], "statistics[" + std::to_string(i) + "]", error);
    VNTR_QEN_MediaStatistics record{};
    for (const StatsFieldName& f : kStatsFields) {
      std::string text;
      r.text(f.name, text);
      // Fields are fixed 128-byte texts: longer values are cut, never overrun.
      simCopyText(record.*(f.field), VNTR_QEN_STATS_FIELD_BYTES, text);
    }
    r.finish();
    if (!r.ok()) {
      return false;
    }
    records.push_back(record);
  }
  out = std::move(records);
  return true;
}

// Comments are not kept, since nothing reads them; on a parse failure the parser's own message
// follows the prefix.
bool parseJson(const std::string& text, Json::Value& root, std::string* error) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
    *error = "bad JSON: " + errors;
    return false;
  }
  return true;
}

}  // namespace

// A linear search over the contract names, which is cheap for a list of that size and runs only
// while a scenario is parsed.
bool isEntryPointName(const std::string& name) {
  return std::find(std::begin(kEntryPoints), std::end(kEntryPoints), name) != std::end(kEntryPoints);
}

// Callees are matched by the exact string; any callee without its own script gets defaultCall.
const SimCallScript& SimScenario::scriptFor(const std::string& callee) const {
  auto it = calls.find(callee);
  return it != calls.end() ? it->second : defaultCall;
}

// One device of each type and two statistics records, one for video and one for audio, used both
// when no scenario is given and as the base that parse changes.
SimScenario SimScenario::defaults() {
  SimScenario s;
  s.devices[VNTR_QEN_DEVICE_MICROPHONE - 1] = {{"mic-0", "Built-in Microphone"}};
  s.devices[VNTR_QEN_DEVICE_SPEAKER - 1] = {{"spk-0", "Built-in Speakers"}};
  s.devices[VNTR_QEN_DEVICE_CAMERA - 1] = {{"cam-0", "Integrated Camera"}};
  s.devices[VNTR_QEN_DEVICE_MONITOR - 1] = {{"monitor-0", "Monitor 1 (1920x1080)"}};
  // Values are texts because every statistics field is a fixed text field; fields not named here
  // stay empty.
  s.statistics = {
      makeRecord({{"channelName", "Remote Video"}, {"strStreamId", "2"},
                  {"strParticipantName", "Far End"}, {"remoteSystemId", "QENSim"},
                  {"callRate", "1024"}, {"packetsLost", "0"}, {"packetLoss", "0"},
                  {"videoProtocol", "H.264"}, {"videoRate", "512"}, {"videoRateUsed", "498"},
                  {"videoFrameRate", "15"}, {"videoPacketsLost", "0"}, {"videoJitter", "3"},
                  {"videoFormat", "640x360"}, {"errorConcealment", "0"},
                  {"audioProtocol", "(null)"}, {"audioEncrypt", "false"},
                  {"videoEncrypt", "false"}, {"roundTripTime", "20"}, {"packetsCount", "900"},
                  {"overallCPULoad", "12"}}),
      makeRecord({{"channelName", "Audio"}, {"strStreamId", "0"},
                  {"strParticipantName", "Far End"}, {"remoteSystemId", "QENSim"},
                  {"callRate", "1024"}, {"packetsLost", "0"}, {"packetLoss", "0"},
                  {"videoRate", "(null)"}, {"audioProtocol", "OPUS"}, {"audioRate", "64"},
                  {"audioPacketsLost", "0"}, {"audioJitter", "2"}, {"audioEncrypt", "false"},
                  {"videoEncrypt", "false"}, {"audioReceivedPacket", "1500"},
                  {"roundTripTime", "20"}, {"overallCPULoad", "12"}}),
  };
  return s;
}

// Members may appear in any order, because each is looked up by name rather than read in sequence.
std::optional<SimScenario> SimScenario::parse(const std::string& jsonText, std::string* error) {
  error->clear();
  Json::Value root;
  if (!parseJson(jsonText, root, error)) {
    return std::nullopt;
  }
  SimScenario s = defaults();
  Reader r(root, "scenario", error);
  r.integer("stepDelayMs", s.stepDelayMs, 0, kMaxDelayMs);
  std::string registration;
  r.text("registration", registration);
  // An unknown word records a failure here and parse returns nullopt at the end, so the flag set
  // just below never reaches a caller.
  if (!registration.empty()) {
    if (registration != "success" && registration != "failure") {
      r.fail("scenario.registration must be success or failure");
    }
    s.registrationSucceeds = registration == "success";
  }
  // take() already returns null after a failure, so no ok() test is needed before reading this
  // nested object.
  if (const Json::Value* ad = r.take("autoDiscovery")) {
    Reader a(*ad, "autoDiscovery", error);
    a.integer("status", s.autoDiscoveryStatus, INT32_MIN, INT32_MAX);
    a.text("reason", s.autoDiscoveryReason);
    a.finish();
  }
  // The ok() test skips the whole calls object once an earlier member has failed.
  if (const Json::Value* calls = r.take("calls"); calls != nullptr && r.ok()) {
    if (!calls->isObject()) {
      r.fail("calls must be an object");
    } else {
      for (const std::string& callee : calls->getMemberNames()) {
        // The key "default" fills the fallback script, and any other key creates or reuses the
        // script for that exact callee.
        SimCallScript& script = callee == "default" ? s.defaultCall : s.calls[callee];
        if (!readCall((*calls)[callee], "calls." + callee, script, error)) {
          break;
        }
      }
    }
  }
  // The return value is not needed: a failure inside lands in the shared error, which finish() and
  // ok() below see.
  if (const Json::Value* devices = r.take("devices"); devices != nullptr && r.ok()) {
    readDevices(*devices, s.devices, error);
  }
  if (const Json::Value* media = r.take("media"); media != nullptr && r.ok()) {
    Reader m(*media, "media", error);
    m.integer("packetsPerSecond", s.packetsPerSecond, 0, kMaxPacketsPerSecond);
    m.integer("packetBytes", s.packetBytes, kMinPacketBytes, kMaxPacketBytes);
    m.integer("width", s.videoWidth, 1, kMaxVideoDimension);
    m.integer("height", s.videoHeight, 1, kMaxVideoDimension);
    m.finish();
  }
  r.integer("micLevel", s.micLevel, 0, 100);
  // Like devices, the result is read back through the shared error, and a failure leaves
  // s.statistics as the defaults.
  if (const Json::Value* stats = r.take("statistics"); stats != nullptr && r.ok()) {
    readStatistics(*stats, s.statistics, error);
  }
  if (const Json::Value* results = r.take("results"); results != nullptr && r.ok()) {
    if (!results->isObject()) {
      r.fail("results must be an object");
    } else {
      for (const std::string& name : results->getMemberNames()) {
        const Json::Value& v = (*results)[name];
        // Both the name and the value are checked; for example "results": {"Foo": 3} with an
        // unknown Foo, or a string value, is refused.
        if (!isEntryPointName(name) || !v.isInt()) {
          r.fail("results." + name + " must name an entry point and give an integer");
          break;
        }
        s.results[name] = v.asInt();
      }
    }
  }
  // Checked last, so a misspelt top-level member fails only when everything else read cleanly.
  r.finish();
  if (!r.ok()) {
    return std::nullopt;
  }
  return s;
}

std::optional<SimScriptedEvent> SimScenario::parseEvent(const Json::Value& value,
                                                        std::string* error) {
  SimScriptedEvent event;
  Reader r(value, "event", error);
  // The type check comes before any read, so an event without a type reports this message rather
  // than an unknown-member error.
  if (!value.isObject() || !value.isMember("type")) {
    r.fail("an event needs a type");
    return std::nullopt;
  }
  if (!readEventData(r, event)) {
    return std::nullopt;
  }
  return event;
}

std::optional<SimScriptedEvent> SimScenario::parseEventText(const std::string& jsonText,
                                                            std::string* error) {
  error->clear();
  Json::Value root;
  if (!parseJson(jsonText, root, error)) {
    return std::nullopt;
  }
  return parseEvent(root, error);
}

// capacity must be above zero; for example, a 200-character text with capacity 128 keeps 127
// characters and a NUL.
void simCopyText(char* target, size_t capacity, const std::string& text) {
  const size_t length = std::min(text.size(), capacity - 1);
  std::memcpy(target, text.data(), length);
  target[length] = '\0';
}
