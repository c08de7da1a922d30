// A real browser as the peer: headless Chromium loads our test extension, which starts
// KVTAHostApp through native messaging, runs a call to "connected", opens the media socket and
// reports what it saw to a local HTTP endpoint of this test.
#include "TestEnvironment.h"
#include "ChildProcess.h"
#include "ChildStop.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/filesystem.hpp>

#include <json/reader.h>
#include <json/value.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr const char* kHostName = "com.vantreo.kvtahostapp";
// The id Chromium derives from the public key in the test extension's manifest.
constexpr const char* kExtensionId = "gnoalhpibhfgdeegmnaeeanmclcjiclj";

// Receives the extension's one report: a POST whose body is the outcome as JSON.
class ResultEndpoint {
 public:
  ResultEndpoint() : mAcceptor(mIo, {asio::ip::address_v4::loopback(), 0}) {}
  unsigned short port() const { return mAcceptor.local_endpoint().port(); }

  // The body of the first POST, or empty when none came within `timeout`.
  std::string waitForReport(std::chrono::seconds timeout) {
    std::string body;
    mAcceptor.async_accept([&](boost::system::error_code ec, asio::ip::tcp::socket socket) {
      if (ec) return;
      asio::streambuf buffer;
      boost::system::error_code readError;
      const std::size_t headerBytes = asio::read_until(socket, buffer, "\r\n\r\n", readError);
      if (readError) return;
      std::string text(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
      std::string headers = text.substr(0, headerBytes);
      std::size_t length = 0;
      for (const char* name : {"Content-Length: ", "content-length: "}) {
        const auto at = headers.find(name);
        if (at != std::string::npos) length = std::stoul(headers.substr(at + std::strlen(name)));
      }
      body = text.substr(headerBytes);
      if (body.size() < length) {
        std::string rest(length - body.size(), '\0');
        asio::read(socket, asio::buffer(rest), readError);
        body += rest;
      }
      const std::string answer =
          "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 0\r\n"
          "Connection: close\r\n\r\n";
      asio::write(socket, asio::buffer(answer), readError);
      mIo.stop();
    });
    mIo.run_for(timeout);
    return body;
  }

 private:
  asio::io_context mIo;
  asio::ip::tcp::acceptor mAcceptor;
};

// Chromium in a process group of its own, so that the browser and every helper it started end
// together.
class Browser {
 public:
  // `home` becomes the browser's HOME. Chromium hands a native host only a few variables of its
  // own environment (HOME among them, no XDG_* ones), so the host finds its data, log and
  // instance-lock folders under HOME: a home of the test's own keeps this host apart from any
  // other host on the machine, which would otherwise hold the one instance lock and send this
  // one away at its start.
  Browser(std::vector<std::string> args, const std::string& home) {
    tl::platform::ChildProcess::Options options;
    options.argv = std::move(args);
    options.extraEnvironment = {"HOME=" + home};
    options.searchPath = true;
    options.ownProcessGroup = true;
    options.killOnDestroy = true;
    int error = 0;
    mBrowser = tl::platform::ChildProcess::start(options, error);
  }
  ~Browser() {
    if (mBrowser) tltest::stopChild(*mBrowser, "chromium");
  }
  bool started() const { return mBrowser.has_value(); }

 private:
  std::optional<tl::platform::ChildProcess> mBrowser;
};

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// Fails if a real browser cannot start the host through its manifest, run a call to
// "connected", get "addVideo", or receive well-formed media frames on the WebSocket.
TEST(KVTAHostAppBrowser, ChromiumRunsACallAndReceivesMediaFrames) {
  if (!onPath("chromium")) GTEST_SKIP() << "chromium is not installed";
  namespace fs = boost::filesystem;
  const fs::path root = tltest::makeTempDir("browser");
  const fs::path userData = root / "user-data";
  const fs::path extension = root / "extension";
  const fs::path home = root / "home";
  fs::create_directories(home);
  fs::create_directories(userData / "NativeMessagingHosts");
  fs::create_directories(extension);
  for (const char* file : {"manifest.json", "background.js"}) {
    fs::copy_file(fs::path(EXTENSION_SOURCE_DIR) / file, extension / file);
  }

  ResultEndpoint endpoint;
  std::ofstream((extension / "config.json").string())
      << R"({"resultUrl":"http://127.0.0.1:)" << endpoint.port() << R"(/result"})";
  std::ofstream((userData / "NativeMessagingHosts" / (std::string(kHostName) + ".json")).string())
      << R"({"name":")" << kHostName << R"J(","description":"Tellurion host (test)","path":")J"
      << HOST_PROGRAM << R"(","type":"stdio","allowed_origins":["chrome-extension://)"
      << kExtensionId << R"(/"]})";

  Browser browser({"chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
                   "--no-first-run", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync",
                   "--disable-features=DisableLoadExtensionCommandLineSwitch",
                   "--user-data-dir=" + userData.string(), "--load-extension=" + extension.string(),
                   "about:blank"},
                  home.string());
  ASSERT_TRUE(browser.started());
  const std::string report = endpoint.waitForReport(90s);
  ASSERT_FALSE(report.empty()) << "the extension reported nothing";

  Json::Value outcome;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  ASSERT_TRUE(reader->parse(report.data(), report.data() + report.size(), &outcome, nullptr)) << report;
  SCOPED_TRACE(report);
  EXPECT_EQ(outcome["error"].asString(), "");
  EXPECT_TRUE(outcome["pong"].asBool());
  EXPECT_TRUE(outcome["pluginInited"].asBool());
  EXPECT_TRUE(outcome["connected"].asBool());
  EXPECT_TRUE(outcome["addVideo"].asBool());
  EXPECT_TRUE(outcome["socketOpen"].asBool());
  EXPECT_GE(outcome["frames"].asInt(), 60);
  EXPECT_GT(outcome["previewFrames"].asInt(), 0);
  EXPECT_GT(outcome["remoteFrames"].asInt(), 0);
  EXPECT_EQ(outcome["badFrames"].asInt(), 0) << outcome["firstBadFrame"].asString();
  EXPECT_TRUE(outcome["closed"].asBool());
}
}  // namespace
