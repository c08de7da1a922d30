#include "PageCommandMembers.h"

#include <map>
#include <string>
#include <utility>

// What a log line may show of each command's "params": every member a command reads is listed
// here, by the command that reads it (the host's own commands in AppMessageHandler, the call
// commands in AVCCommandTable, which refuses to read a member missing here). A member is shown
// when it holds nothing secret (names, numbers, flags, devices, levels, modes, stream ids, the
// user agent, the DTMF keys, which the engine's own lines show too), shown as an address when it
// is one (a callee as the call's address), and masked otherwise (passwords, credentials,
// "addParam"'s value, which may be any secret the page passes on). A command without members
// reads none.
namespace {
using Member = PageMessageLine::Member;
using Members = PageMessageLine::Members;
using Commands = std::map<std::string, Members, std::less<>>;

const Commands& hostCommands() {
  static const Commands commands = {
      {"ping", {}},
      {"onCallbacksRegistered", {}},
      {"onDownloadComplete", {{"saveLocation", Member::kAddress}}},
      {"testProtocol", {}},
  };
  return commands;
}

const Commands& callCommands() {
  static const Commands commands = {
      {"init", {}},
      {"destroy", {}},
      {"setUsername", {{"name", Member::kShown}}},
      {"setPassword", {{"password", Member::kMasked}}},
      {"setAuthorizationName", {{"name", Member::kShown}}},
      {"setUserAgent", {{"userAgent", Member::kShown}}},
      {"setCallrate", {{"rate", Member::kShown}}},
      {"enableSVC", {{"enable", Member::kShown}}},
      {"setTunnelMode", {{"mode", Member::kShown}}},
      {"encryptCall", {{"encrypt", Member::kShown}}},
      {"setMaxCallrates",
       {{"maxAVC", Member::kShown},
        {"maxSVC", Member::kShown},
        {"maxAVCTunnel", Member::kShown},
        {"maxSVCTunnel", Member::kShown}}},
      {"startCall", {{"address", Member::kCallee}}},
      {"stopCall", {}},
      {"startContent", {}},
      {"stopContent", {}},
      {"sendDTMFKey", {{"key", Member::kShown}}},
      {"getMediaStats", {}},
      {"muteMicrophone", {{"mute", Member::kShown}}},
      {"muteSelfVideo", {{"mute", Member::kShown}}},
      {"muteSpeaker", {{"mute", Member::kShown}}},
      {"setMicrophoneVolume", {{"volume", Member::kShown}}},
      {"setSpeakerVolume", {{"volume", Member::kShown}}},
      {"getMicrophoneVolume", {}},
      {"getSpeakerVolume", {}},
      {"getCurrentMicVolume", {}},
      {"enableMicrophoneTest", {{"enable", Member::kShown}}},
      {"speakerTest", {}},
      {"startCamera", {}},
      {"stopCamera", {}},
      {"startPlayRingtone", {{"play", Member::kShown}}},
      {"setLogLevel", {{"level", Member::kShown}}},
      {"sendKeyFrameReqFn", {{"reqstreamid", Member::kShown}, {"reqmediatype", Member::kShown}}},
      {"enableContent", {{"enable", Member::kShown}}},
      {"selectCamera", {{"camera", Member::kShown}}},
      {"selectMicrophone", {{"mic", Member::kShown}}},
      {"selectSpeaker", {{"speaker", Member::kShown}}},
      {"selectDisplay", {{"display", Member::kShown}}},
      // The page's proxy settings are only logged, never used: none of them is read.
      {"setProxySettings", {}},
      {"addParam", {{"key", Member::kShown}, {"value", Member::kMasked}}},
      {"tryProxyCredentials", {{"username", Member::kShown}, {"password", Member::kMasked}}},
  };
  return commands;
}
}  // namespace

const PageMessageLine::Members* pageCommandMembers(std::string_view target, std::string_view name) {
  const Commands* commands = nullptr;
  if (target == "host") {
    commands = &hostCommands();
  } else if (target == "avcClient") {
    commands = &callCommands();
  } else {
    return nullptr;
  }
  const auto found = commands->find(name);
  return found == commands->end() ? nullptr : &found->second;
}
