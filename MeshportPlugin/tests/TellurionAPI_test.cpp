// The call object's scripting object against a browser host that queues main-thread calls until
// the test runs them, as a browser's event loop does: the answer to the tunnel's proxy question,
// and event firings that fail.
#include "QueueingHost.h"
#include "TellurionAPI.h"
#include "Tellurion.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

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

// Fails if an exception from the kit's event firing leaves a callback of the call client (it
// would end the engine's event thread, and with it the browser), the two the client calls
// without a guard of their own included.
TEST(TellurionAPIEvents, FiringThatThrowsNeverLeavesTheCallback) {
  auto host = std::make_shared<QueueingHost>();
  host->throwOnSchedule = true;
  auto api = std::make_shared<TellurionAPI>(std::weak_ptr<Tellurion>(), host);
  api->setHost(host);
  const std::vector<std::pair<const char*, std::function<void()>>> callbacks = {
      {"setTunnelMode", [&] { api->setTunnelMode(true); }},
      {"callStatistics", [&] { api->callStatistics("{}"); }},
      {"callStatus", [&] { api->callStatus(2011, -1); }},
      {"popCameras", [&] { api->popCameras({{"c1", "Cam (c1)"}}); }},
      {"popMonitors", [&] { api->popMonitors({{"m1", "x"}}); }},
      {"addVideo", [&] { api->addVideo("1", "LOCAL", 640, 360); }},
      {"notifyMicMuted", [&] { api->notifyMicMuted(); }},
      {"onPluginUpdate", [&] { api->onPluginUpdate(); }},
      {"onPluginFail", [&] { api->onPluginFail(1023, "m"); }},
      {"echo", [&] { api->echo(FB::variant(1)); }},
  };
  for (const auto& [name, call] : callbacks) {
    SCOPED_TRACE(name);
    EXPECT_NO_THROW(call());
  }
}

}  // namespace
