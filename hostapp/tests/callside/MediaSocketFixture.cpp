#include "MediaSocketFixture.h"

#include "ListeningPorts.h"
#include "TLLogger.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"


#include <algorithm>

namespace mediatest {
using namespace std::chrono_literals;

LogTail::LogTail() : mStart(tltest::readLog(tltest::openLogPath()).size()) {}

std::string LogTail::text() const {
  return tltest::readLog(tltest::openLogPath()).substr(mStart);
}

bool LogTail::waitFor(const std::string& line, std::chrono::seconds limit) const {
  return tltest::waitUntil([&] { return text().find(line) != std::string::npos; }, limit);
}

uint16_t startListening(WebSocketPPService& service) {
  return tltest::portOpenedBy([&] { service.start(); });
}

void MediaSocketTest::SetUp() {
  service = std::make_unique<WebSocketPPService>("WebSocketService", 0);
  port = startListening(*service);
  ASSERT_NE(port, 0);
  service->run(true);
}

void MediaSocketTest::TearDown() {
  if (service) service->stop();
}

std::string MediaSocketTest::uri(const std::string& host) const {
  return "ws://" + host + ":" + std::to_string(port) + "/any/path";
}

bool MediaSocketTest::becomeNewest(MediaSocketClient& client) {
  for (int i = 0; i < 500; ++i) {
    service->receiveMessage("probe");
    if (client.waitFor(
            [](const std::vector<std::string>& m) {
              return std::find(m.begin(), m.end(), "probe") != m.end();
            },
            10ms)) {
      return true;
    }
  }
  return false;
}

std::size_t MediaSocketTest::countOf(const std::vector<std::string>& messages, const std::string& prefix) {
  return std::count_if(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
}

}  // namespace mediatest
