#pragma once
// A host program started as a browser starts it, with a company folder of its own, for the
// call-side black-box tests.
#include "NativeMessagingPeer.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace callsidetest {
using namespace std::chrono_literals;

// A scenario file for the stand-in SDK (QENSIM_SCENARIO) with `json` in it.
inline std::string writeScenario(const std::string& json) {
  const std::string path = tltest::makeTempDir("scenario") + "/scenario.json";
  std::ofstream(path) << json;
  return path;
}

// A host with a company folder of its own, where proxies come only from a proxy script that
// `pacUrl` names (no fixed proxy, no WPAD), brought to the point where the call side is built.
// `overrides` ("NAME=value") replace those entries or add to them (a fixed proxy, a scenario).
struct IsolatedHost {
  explicit IsolatedHost(const std::string& pacUrl, const std::vector<std::string>& overrides = {})
      : xdg(tltest::makeTempDir("isolated")),
        host(HOST_PROGRAM, environment(xdg, pacUrl, overrides)) {}
  ~IsolatedHost() { std::filesystem::remove_all(xdg); }

  // Every message is handled on the host's main thread in order, so the answer to a "ping"
  // sent after them means that they have all been handled.
  void sendAll(const std::vector<std::string>& messages) {
    for (const std::string& message : messages) ASSERT_TRUE(host.send(message));
    ASSERT_TRUE(host.send(R"({"target":"host","name":"ping"})"));
    ++pings;
    ASSERT_TRUE(tltest::waitUntil([&] { return pongs() >= pings; })) << "no answer to ping " << pings;
  }

  int pongs() const {
    const std::vector<std::string> received = host.messages();
    return static_cast<int>(std::count_if(received.begin(), received.end(), [](const std::string& m) {
      return m.find("\"pong\"") != std::string::npos;
    }));
  }

  void finish() {
    host.closeInput();
    ASSERT_EQ(host.waitExit(15s), 0);
  }

  // Every file under the company folder, by path.
  std::vector<std::pair<std::string, std::string>> companyFiles() const {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(xdg + "/Vantreo")) {
      if (entry.is_regular_file()) files.emplace_back(entry.path().string(), tltest::readFile(entry.path().string()));
    }
    return files;
  }

  static std::vector<std::string> environment(const std::string& xdg, const std::string& pacUrl,
                                              const std::vector<std::string>& overrides) {
    std::vector<std::string> entries = {"XDG_DATA_HOME=" + xdg, "XDG_RUNTIME_DIR=" + xdg,
                                        "TL_PROXY_PAC_URL=" + pacUrl, "TL_PROXY_AUTODETECT=0", "http_proxy=",
                                        "HTTP_PROXY=", "https_proxy=", "HTTPS_PROXY=", "all_proxy=",
                                        "ALL_PROXY=", "QENSIM_SCENARIO=" + writeScenario("{}")};
    for (const std::string& entry : overrides) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      const auto same = std::find_if(entries.begin(), entries.end(),
                                     [&](const std::string& e) { return e.rfind(name, 0) == 0; });
      if (same != entries.end()) *same = entry;
      else entries.push_back(entry);
    }
    return entries;
  }

  std::string xdg;
  NativeMessagingPeer host;
  int pings = 0;
};

}  // namespace callsidetest
