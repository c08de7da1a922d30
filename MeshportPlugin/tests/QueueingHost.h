#pragma once

#include "BrowserHost.h"

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// A browser host for scripting-object tests: main-thread calls wait in a queue until the test
// runs (or drops) them; the proxy answer is a fixed PAC-style text. Test thread only.
class QueueingHost : public FB::BrowserHost {
 public:
  std::string proxyAnswer = "DIRECT";
  bool acceptCalls = true;
  bool throwOnSchedule = false;  // as a browser whose queue cannot grow
  std::vector<std::function<void()>> queue;

  bool scheduleOnMainThread(std::function<void()> call) override {
    if (throwOnSchedule) throw std::runtime_error("cannot queue");
    if (!acceptCalls) return false;
    queue.push_back(std::move(call));
    return true;
  }
  bool isMainThread() const override { return true; }
  void htmlLog(const std::string&) override {}
  FB::JSObjectPtr getDOMWindow() override { return nullptr; }
  std::shared_ptr<FB::BrowserStream> createStream(const std::string&,
                                                  const std::shared_ptr<FB::BrowserStreamHandler>&,
                                                  bool, bool, size_t) override {
    return nullptr;
  }
  bool DetectProxySettings(std::map<std::string, std::string>& settings, const std::string&) override {
    return parseProxyAnswer(proxyAnswer, settings);
  }
  std::string getUserAgent() override { return "test"; }
  void runQueue() {
    std::vector<std::function<void()>> batch;
    batch.swap(queue);
    for (auto& call : batch) call();
  }
};
