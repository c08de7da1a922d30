// Feeds arbitrary bytes through the native-messaging frame reader into the message router, as
// the host's read loop does, and checks that every answer for the page is a whole JSON object
// addressed to "ui".
#include "AppMessageHandler.h"
#include "FrameReader.h"

#include <json/reader.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct CheckingUiBridge : MessageBridge {
  void receiveMessage(const std::string& text) override {
    Json::CharReaderBuilder builder;
    builder["strictRoot"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (text.empty() || !reader->parse(text.data(), text.data() + text.size(), &value, &errors) ||
        !value.isObject() || value["target"].asString() != "ui") {
      std::abort();
    }
  }
  void sendMessage(const std::string&) override {}
};

struct CountingCallBridge : MessageBridge {
  void receiveMessage(const std::string& text) override {
    if (text.empty()) std::abort();
  }
  void sendMessage(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto router = std::make_shared<AppMessageHandler>("/opt/x/1.0.0/host/bin");
  router->registerMessageBridge(std::make_shared<CheckingUiBridge>(), TARGET_UI);
  auto call = std::make_shared<CountingCallBridge>();
  router->setAppEventCallback([&](APPEvent) { router->registerMessageBridge(call, TARGET_AVC_CLIENT); });

  std::size_t at = 0;
  // Small pieces exercise the reader's handling of short reads.
  std::size_t piece = size > 0 ? 1 + data[0] % 7 : 1;
  FrameReader reader([&](char* buffer, std::size_t want) -> long {
    std::size_t n = std::min({want, piece, size - at});
    std::memcpy(buffer, data + at, n);
    at += n;
    return static_cast<long>(n);
  });
  std::string body;
  while (reader.next(body) == FrameReader::Result::Message) {
    if (body.empty()) std::abort();
    router->handle(TARGET_HOST, body);
  }
  router->setAppEventCallback(nullptr);
  return 0;
}
