// Sends page commands with arbitrary params through the real page bridge, call client and media
// engine, over the stand-in SDK (loaded from lib/ beside this program, as the host loads it), and
// checks that everything the call side sends the page is a whole JSON object addressed to "ui".
//
// Input: the first byte picks the command (or, as 0xFF, makes the rest the whole message text);
// the rest is the command's "params": JSON when it parses, else a text.
#include "AVCMessageBridge.h"
#include "MessageHandler.h"
#include "QENMediaSource.h"
#include "TLRNAVCClient.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr std::uint8_t kWholeMessage = 0xFF;

const char* const kCommands[] = {
    "init", "destroy", "setUsername", "setPassword", "setAuthorizationName", "setUserAgent",
    "setCallrate", "enableSVC", "setTunnelMode", "encryptCall", "setMaxCallrates", "startCall",
    "stopCall", "startContent", "stopContent", "sendDTMFKey", "getMediaStats", "muteMicrophone",
    "muteSelfVideo", "muteSpeaker", "setMicrophoneVolume", "setSpeakerVolume",
    "getMicrophoneVolume", "getSpeakerVolume", "getCurrentMicVolume", "enableMicrophoneTest",
    "speakerTest", "startCamera", "stopCamera", "startPlayRingtone", "setLogLevel",
    "sendKeyFrameReqFn", "enableContent",
    "selectCamera", "selectMicrophone", "selectSpeaker", "selectDisplay", "setProxySettings",
    "addParam", "tryProxyCredentials", "noSuchCommand"};
constexpr std::size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

bool parse(const std::string& text, Json::Value& value) {
  Json::CharReaderBuilder builder;
  builder["strictRoot"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  } catch (const Json::Exception&) {
    return false;  // nested deeper than the reader allows
  }
}

// The page's end of the router: events and answers must be what a page can read.
class CheckingRouter : public MessageHandler {
 public:
  void handle(int target, const std::string& text) override {
    if (target == TARGET_MEDIA_SOCKET) return;  // media frames, checked by the media tests
    Json::Value value;
    if (target != TARGET_UI || !parse(text, value) || !value.isObject() || value["target"] != "ui") {
      std::abort();
    }
  }
};

// The call side as the host assembles it, without the media socket (no fixed port here).
struct CallSide {
  CallSide() {
    const std::string folder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    router = std::make_shared<CheckingRouter>();
    client = TLRNAVCClient::getInstance(folder);
    client->setPluginType(PluginType::HostProgram);
    sink = std::make_shared<QENMediaSource>();
    client->setQENMedia(sink);
    bridge = std::make_shared<AVCMessageBridge>();
    bridge->setAVCClient(client);
    bridge->setClientParameters(client);
    client->setBrowserAgent(bridge);
    client->setAVCDispatch(bridge);
    bridge->setMessageHandler(router);
    sink->setMessageHandler(router);
    if (bridge->initClient() != 0) std::abort();  // the stand-in SDK did not load
  }

  std::shared_ptr<CheckingRouter> router;
  std::shared_ptr<TLRNAVCClient> client;
  std::shared_ptr<QENMediaSource> sink;
  std::shared_ptr<AVCMessageBridge> bridge;
};

// Built once: a real engine takes far longer to start than one command takes to run. libFuzzer
// ends a run with exit(), which destroys the process's statics (the SDK's among them) while
// threads still run, so the call side is taken down by an exit handler registered after it was
// built (and the SDK started), which therefore runs before those statics go.
CallSide* theCallSide() {
  static CallSide* const callSide = [] {
    auto* built = new CallSide();
    std::atexit([] { delete theCallSide(); });
    return built;
  }();
  return callSide;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CallSide* const callSide = theCallSide();
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string text;
  if (data[0] == kWholeMessage) {
    if (rest.empty()) return 0;  // the router never passes an empty message on
    text = rest;
  } else {
    Json::Value message;
    message["target"] = "avcClient";
    message["name"] = kCommands[data[0] % kCommandCount];
    Json::Value params;
    if (parse(rest, params)) {
      message["params"] = params;
    } else if (!rest.empty()) {
      message["params"] = rest;
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    text = Json::writeString(writer, message);
  }
  callSide->bridge->receiveMessage(text);
  return 0;
}
