#pragma once

#include "SimEvent.h"
#include "VNTR_QEN_Sdk.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Json {
class Value;
}

struct SimDevice {
  std::string name;
  std::string description;
};
using SimDeviceTables = std::array<std::vector<SimDevice>, 4>;  // index = device type - 1

// Copies text into a fixed-size record field (capacity > 0), cut to fit and always NUL-terminated.
void simCopyText(char* target, size_t capacity, const std::string& text);

// One event of a script, delivered delayMs after the moment the script refers to.
struct SimScriptedEvent {
  int32_t delayMs = 0;
  bool hasCallHandle = false;  // else it takes the call it belongs to (or -1)
  SimEventData data;
};

// What happens to a call placed to one callee.
struct SimCallScript {
  enum class Outcome { Connect, Busy, NoAnswer, Reject, Error };
  Outcome outcome = Outcome::Connect;
  std::string reason;       // Reject: the call-closed reason
  int32_t error = VNTR_QEN_ERR_PLACECALL_FIRST;  // Error: PlaceCall's error
  int32_t remoteStreams = 1;
  bool contentSupported = true;
  std::vector<SimScriptedEvent> afterConnect;  // delays counted from the connection
};

// The whole behaviour of the stand-in SDK for one process (see README for the JSON form).
struct SimScenario {
  int32_t stepDelayMs = 50;
  bool registrationSucceeds = true;
  int32_t autoDiscoveryStatus = VNTR_QEN_AUTODISCOVERY_SUCCESS;
  std::string autoDiscoveryReason;
  SimCallScript defaultCall;
  std::map<std::string, SimCallScript> calls;  // by exact callee URI
  SimDeviceTables devices;
  int32_t packetsPerSecond = 15;
  int32_t packetBytes = 1200;
  int32_t videoWidth = 640;
  int32_t videoHeight = 360;
  int32_t micLevel = 30;
  std::vector<VNTR_QEN_MediaStatistics> statistics;
  std::map<std::string, int32_t> results;  // forced entry-point results

  const SimCallScript& scriptFor(const std::string& callee) const;

  static SimScenario defaults();
  // nullopt with *error set on bad JSON or a bad member.
  static std::optional<SimScenario> parse(const std::string& jsonText, std::string* error);
  // One event object of a scenario or of QENSIM_InjectEvent.
  static std::optional<SimScriptedEvent> parseEvent(const Json::Value& value, std::string* error);
  static std::optional<SimScriptedEvent> parseEventText(const std::string& jsonText,
                                                        std::string* error);
};

// The entry-point names of the contract (for checking forced-result names).
bool isEntryPointName(const std::string& name);
