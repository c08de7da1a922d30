#pragma once

#include <cstdint>

// How the call client and its media engine are hosted. The value is the number the deliverables
// have always used, so logs keep printing it as a number. The engine enables the media-QoE sink
// only in the host program, and the call-quality classification counts idle channels only there.
enum class PluginType : int32_t {
  Unset = 0,          // no deliverable said yet; init does nothing hosting-specific
  BrowserPlugin = 1,  // the audio-video browser plug-in
  HostProgram = 2,    // the native-messaging host program
};

// The number of a type, for log lines.
constexpr int32_t pluginTypeNumber(PluginType type) { return static_cast<int32_t>(type); }
