// The call object's answer to the tunnel's proxy question, against a browser host that queues
// main-thread calls until the test runs them, as a browser's event loop does.
#include "TellurionAPI.h"
#include "Tellurion.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

class QueueingHost : public FB::BrowserHost {
 public:
  std::string proxyAnswer = "DIRECT";
  bool acceptCalls = true;
  std::vector<std::function<void()>> queue;

  bool scheduleOnMainThread(std::function<void()> call) override {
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

// Fails if a proxy question goes unanswered (the tunnelled call would wait for ever), is
// answered twice, is answered on the asking thread while a browser can still be asked, or
// carries another map than the browser's answer ("DIRECT" an empty one).
TEST(TellurionAPIProxy, EveryQuestionIsAnsweredOnce) {
  enum class Then { RunQueue, DropObjectThenRun, DropQueue };
  struct Case {
    const char* name;
    bool withHost;
    bool hostAccepts;
    const char* browserAnswer;
    Then then;
    bool answeredAtOnce;
    ProxySettingsMap expected;
  };
  const Case cases[] = {
      {"proxy named", true, true, "PROXY 127.0.0.1:3128", Then::RunQueue, false,
       {{"hostname", "127.0.0.1"}, {"port", "3128"}, {"type", "http"}}},
      {"direct", true, true, "DIRECT", Then::RunQueue, false, {}},
      {"scripting object gone first", true, true, "PROXY 127.0.0.1:3128", Then::DropObjectThenRun, false, {}},
      {"page gone, queue dropped", true, true, "PROXY 127.0.0.1:3128", Then::DropQueue, false, {}},
      {"host no longer takes calls", true, false, "PROXY 127.0.0.1:3128", Then::RunQueue, true, {}},
      {"no browser host", false, true, "", Then::RunQueue, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = std::make_shared<QueueingHost>();
    host->proxyAnswer = c.browserAnswer;
    host->acceptCalls = c.hostAccepts;
    auto api = std::make_shared<TellurionAPI>(std::weak_ptr<Tellurion>(),
                                              c.withHost ? host : FB::BrowserHostPtr());
    int answers = 0;
    ProxySettingsMap received;
    api->detectProxySettings("http://tunnel.example.com", [&](ProxySettingsMap settings) {
      ++answers;
      received = std::move(settings);
    });
    EXPECT_EQ(answers, c.answeredAtOnce ? 1 : 0);
    if (c.then == Then::DropObjectThenRun) api.reset();
    if (c.then == Then::DropQueue) {
      host->queue.clear();
    } else {
      host->runQueue();
    }
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(received, c.expected);
  }
}

}  // namespace
