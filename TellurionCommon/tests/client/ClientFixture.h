#pragma once

#include "RecordingDispatch.h"
#include "SdkControl.h"
#include "TLRNAVCClient.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

// A client over the real engine and the stand-in SDK, set up as the host program does, with a
// recording page side.
class ClientTest : public ::testing::Test {
 protected:
  // stepDelayMs keeps the stand-in's call flow short.
  void start(const std::string& scenario = R"({"stepDelayMs": 5})") {
    sdk.reset();
    ASSERT_EQ(sdk.loadScenario(scenario.c_str()), 0) << scenario;
    client = TLRNAVCClient::getInstance(TL_BIN_DIR);
    client->setPluginType(PluginType::HostProgram);
    client->setAVCDispatch(page);
  }
  void TearDown() override { client.reset(); }

  // Waits (bounded) until at least n lines equal text have been recorded.
  bool waitForCount(const std::string& text, std::size_t n) {
    return tltest::waitUntil([&] {
      std::size_t count = 0;
      for (const auto& line : page->lines()) count += line == text ? 1 : 0;
      return count >= n;
    });
  }
  // Waits (bounded) for a line that starts with prefix and returns it ("" if none came).
  std::string waitForPrefix(const std::string& prefix) {
    std::string found;
    (void)tltest::waitUntil([&] {
      auto lines = page->linesStartingWith(prefix);
      if (!lines.empty()) found = lines.front();
      return !found.empty();
    });
    return found;
  }
  bool sdkWasCalled(const std::string& fn) {
    return sdk.callLog().find("\"fn\":\"" + fn + "\"") != std::string::npos;
  }

  SdkControl sdk;
  std::shared_ptr<RecordingDispatch> page = std::make_shared<RecordingDispatch>();
  std::shared_ptr<TLRNAVCClient> client;
};
