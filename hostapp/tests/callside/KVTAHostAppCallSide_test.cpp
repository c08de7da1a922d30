// The built KVTAHostApp started as a browser starts it, on a scripted stand-in SDK
// (QENSIM_SCENARIO): page events on its standard output and media frames on its WebSocket.
#include "DescriptorLimit.h"
#include "IsolatedHost.h"
#include "MediaSocketClient.h"
#include "NativeMessagingPeer.h"
#include "QENSimHarness.h"
#include "RawPageConnection.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <websocketpp/base64/base64.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;
using callsidetest::IsolatedHost;
using callsidetest::writeScenario;

const char* const kScenario = R"JSON({
  "devices":{
    "microphones":[{"name":"mic-a","description":"Desk Mic (mic-a)"}],
    "speakers":[{"name":"spk-a","description":"Haut-parleur \u00e9"}],
    "cameras":[{"name":"cam-b","description":"Cam B"},{"name":"cam-a","description":"Cam A (cam-a) USB"}],
    "monitors":[{"name":"mon-b","description":"x"},{"name":"mon-a","description":"y"}]},
  "calls":{"default":{"outcome":"connect","remoteStreams":1}},
  "media":{"packetsPerSecond":%PPS%,"packetBytes":600}})JSON";

std::string scenario(int packetsPerSecond) {
  std::string text = kScenario;
  text.replace(text.find("%PPS%"), 5, std::to_string(packetsPerSecond));
  return writeScenario(text);
}

// Starts the host and brings it to a connected call.
struct HostCall {
  explicit HostCall(const std::string& scenarioPath)
      : host(HOST_PROGRAM, {"QENSIM_SCENARIO=" + scenarioPath}) {}

  void connect() {
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.send(R"({"target":"host","name":"ping"})"));
    ASSERT_TRUE(host.waitForText("\"pong\"", 10s));
    ASSERT_TRUE(host.send(R"({"target":"host","name":"onCallbacksRegistered"})"));
    ASSERT_TRUE(host.waitForText("\"pluginInited\"", 20s));
    ASSERT_TRUE(host.send(R"({"target":"avcClient","name":"startCall","params":{"address":"far@example.test"}})"));
    ASSERT_TRUE(host.waitForText("\"status\":2011", 20s));
  }

  NativeMessagingPeer host;
};

// Fails if an event of the call reaches the page with other JSON than the page parses: names,
// members, types, key order, device-name cutting, UTF-8 passing, or "params" of empty lists.
TEST(KVTAHostAppCallSide, EventsReachStandardOutputWithTheirExactJson) {
  HostCall call(scenario(20));
  call.connect();
  NativeMessagingPeer& host = call.host;
  ASSERT_TRUE(host.send(R"({"target":"avcClient","name":"muteMicrophone","params":{"mute":true}})"));
  ASSERT_TRUE(host.send(R"({"target":"avcClient","name":"getMicrophoneVolume"})"));
  ASSERT_TRUE(host.send(R"({"target":"avcClient","name":"getMediaStats"})"));
  // Collected on the client's worker thread: only while the call still runs.
  ASSERT_TRUE(host.waitForText("\"callStatistics\"", 10s));
  ASSERT_TRUE(host.send(R"({"target":"avcClient","name":"StartCall"})"));
  ASSERT_TRUE(host.send(R"({"target":"avcClient","name":"stopCall"})"));
  ASSERT_TRUE(host.waitForText("\"status\":2006", 10s));

  const std::vector<std::string> exact = {
      R"({"name":"popMics","params":{"mic-a":"Desk Mic "},"target":"ui","type":"event"})",
      R"({"name":"selectMic","params":{"id":"mic-a"},"target":"ui","type":"event"})",
      "{\"name\":\"popSpeakers\",\"params\":{\"spk-a\":\"Haut-parleur \xc3\xa9\"},\"target\":\"ui\",\"type\":\"event\"}",
      R"({"name":"selectSpeaker","params":{"id":"spk-a"},"target":"ui","type":"event"})",
      R"({"name":"popCameras","params":{"cam-a":"Cam A ","cam-b":"Cam B"},"target":"ui","type":"event"})",
      R"({"name":"selectCamera","params":{"id":"cam-b"},"target":"ui","type":"event"})",
      R"({"name":"popMonitors","params":{"mon-a":"Monitor 1","mon-b":"Monitor 2"},"target":"ui","type":"event"})",
      R"({"name":"pluginInited","target":"ui","type":"event"})",
      R"({"name":"callStatus","params":{"status":2011,"statusReason":-1},"target":"ui","type":"event"})",
      R"({"name":"addVideo","params":{"height":360,"id":"1","type":"LOCAL","width":640},"target":"ui","type":"event"})",
      R"({"name":"addVideo","params":{"height":180,"id":"2","type":"REMOTE","width":320},"target":"ui","type":"event"})",
      R"({"name":"activeSpeakerChange","params":{"id":"2"},"target":"ui","type":"event"})",
      R"({"name":"micMuteUI","params":{"mute":true},"target":"ui","type":"event"})",
      R"({"name":"illegalCommand","target":"ui","type":"error"})",
      R"({"name":"callStatus","params":{"status":2006,"statusReason":2035},"target":"ui","type":"event"})",
  };
  struct Pattern {
    const char* name;
    const char* regex;
  };
  const std::vector<Pattern> shaped = {
      {"updateMicVolume", R"RE(\{"name":"updateMicVolume","params":\{"volume":-?\d+\},"target":"ui","type":"event"\})RE"},
      {"callQualityStatus",
       R"RE(\{"name":"callQualityStatus","params":\{"encrypted":(true|false),"quality":"(GOOD|COMMON|WORSE|UNKNOWN)"\},"target":"ui","type":"event"\})RE"},
      {"callStatistics", R"RE(\{"name":"callStatistics","params":\{"stats":"(\\.|[^"\\])*"\},"target":"ui","type":"event"\})RE"},
  };
  const std::vector<std::string> received = host.messages();
  for (const std::string& e : exact) {
    EXPECT_NE(std::find(received.begin(), received.end(), e), received.end()) << "missing: " << e;
  }
  for (const Pattern& p : shaped) {
    SCOPED_TRACE(p.name);
    const std::regex re(p.regex);
    EXPECT_TRUE(std::any_of(received.begin(), received.end(),
                            [&](const std::string& m) { return std::regex_match(m, re); }))
        << ::testing::PrintToString(received);
  }
  // Held commands come before the answer to "onCallbacksRegistered".
  const auto inited = std::find(received.begin(), received.end(), exact[7]);
  const auto firstList = std::find(received.begin(), received.end(), exact[0]);
  EXPECT_LT(firstList - received.begin(), inited - received.begin());

  host.closeInput();
  EXPECT_EQ(host.waitExit(15s), 0);
}

// Fails if a call engine that did not start is reported to the page as ready.
TEST(KVTAHostAppCallSide, EngineThatFailsToStartIsReportedAsPluginFail) {
  NativeMessagingPeer host(HOST_PROGRAM,
                           {"QENSIM_SCENARIO=" + writeScenario(R"({"results":{"Initialize":7}})")});
  ASSERT_TRUE(host.send(R"({"target":"host","name":"onCallbacksRegistered"})"));
  ASSERT_TRUE(host.send(R"({"target":"host","name":"ping"})"));
  ASSERT_TRUE(host.waitForText("\"pong\"", 20s));
  const std::vector<std::string> received = host.messages();
  EXPECT_NE(std::find(received.begin(), received.end(),
                      R"({"name":"onPluginFail","params":{"error":7,"msg":"The call engine failed to start"},"target":"ui","type":"event"})"),
            received.end())
      << ::testing::PrintToString(received);
  EXPECT_FALSE(host.waitForText("\"pluginInited\"", 0s));
  host.closeInput();
  EXPECT_EQ(host.waitExit(15s), 0);
}

// Fails if the host's main ends, or unloads the call side's library, while the engine's event
// thread still takes events, which the SDK's statics, going with the process, free under it:
// the controller's end (or, for a call client that outlives it, the process's exit handler)
// must end the engine first. The browser closes the pipe right on the connection, as the SDK
// reports a burst, so events are still queued as the host ends. The free shows in a sanitized
// build as a failed exit.
TEST(KVTAHostAppCallSide, EndingWithEventsQueuedEndsTheEngineFirst) {
  HostCall call(writeScenario(qentest::burstAfterConnectScenario(3000)));
  call.connect();
  call.host.closeInput();
  EXPECT_EQ(call.host.waitExit(30s), 0);
}

// Fails if the page loses the video of every call after its session's first: the streams of an
// ended call must reach the page as "removeVideo", and the next call's streams, which the SDK
// numbers alike, as "addVideo" again.
TEST(KVTAHostAppCallSide, EveryCallOfASessionShowsItsVideo) {
  HostCall call(scenario(0));
  call.connect();
  NativeMessagingPeer& host = call.host;
  const std::string addRemote =
      R"({"name":"addVideo","params":{"height":180,"id":"2","type":"REMOTE","width":320},"target":"ui","type":"event"})";
  const std::string removeRemote =
      R"({"name":"removeVideo","params":{"id":"2","type":"REMOTE"},"target":"ui","type":"event"})";
  const auto count = [&](const std::string& message) {
    const std::vector<std::string> received = host.messages();
    return std::count(received.begin(), received.end(), message);
  };
  const auto waitForCount = [&](const std::string& message, long n) {
    return tltest::waitUntil([&] { return count(message) >= n; });
  };
  const std::string closed =
      R"({"name":"callStatus","params":{"status":2006,"statusReason":2035},"target":"ui","type":"event"})";
  for (long n = 1; n <= 2; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    if (n > 1) {
      ASSERT_TRUE(host.send(R"({"target":"avcClient","name":"startCall","params":{"address":"far@example.test"}})"));
    }
    EXPECT_TRUE(waitForCount(addRemote, n)) << ::testing::PrintToString(host.messages());
    ASSERT_TRUE(host.send(R"({"target":"avcClient","name":"stopCall"})"));
    EXPECT_TRUE(waitForCount(removeRemote, n));
    ASSERT_TRUE(waitForCount(closed, n));
  }
  host.closeInput();
  EXPECT_EQ(host.waitExit(15s), 0);
}

struct ParsedFrame {
  bool preview = false;
  long length = 0;
  int packetNumber = -1;
  std::string content;
};

// The media frame, exactly as pages parse it; nothing for any other text.
std::optional<ParsedFrame> parseFrame(const std::string& text) {
  static const std::regex kFrame(
      R"RE(\{"isPreview":"([01])","id":"-?\d+", "length":"(\d+)", (?:"packet_num":"(\d+)", )?)RE"
      R"RE("packetType":"([12])", "userId":"-?\d+", "content":"([A-Za-z0-9+/]*={0,2})"\})RE");
  std::smatch m;
  if (!std::regex_match(text, m, kFrame)) return std::nullopt;
  ParsedFrame f;
  f.preview = m[1] == "1";
  f.length = std::stol(m[2]);
  if (m[3].matched) f.packetNumber = std::stoi(m[3]);
  if (f.preview != m[3].matched) return std::nullopt;  // packet_num in preview frames only
  if (f.preview && m[4] != "1") return std::nullopt;
  f.content = m[5];
  return f;
}

// Fails if media frames leave the exact format, carry other bytes than announced, skip or
// misnumber preview frames around the wrap at 1000, or go to an older page than the newest.
TEST(KVTAHostAppCallSide, MediaFramesReachTheNewestPageInTheirExactFormat) {
  HostCall call(scenario(1000));
  call.connect();
  ASSERT_TRUE(call.host.waitForText("\"addVideo\"", 10s));

  MediaSocketClient older;
  ASSERT_TRUE(older.connect("ws://127.0.0.1:9010/older", 5s));
  ASSERT_TRUE(older.waitForCount(10, 10s));
  MediaSocketClient newest;
  ASSERT_TRUE(newest.connect("ws://[::1]:9010/newest", 5s) ||
              newest.connect("ws://127.0.0.1:9010/newest", 5s));
  // A second of preview frames at 1000 per second crosses the wrap at least once.
  ASSERT_TRUE(newest.waitFor(
      [](const std::vector<std::string>& frames) {
        return std::count_if(frames.begin(), frames.end(), [](const std::string& f) {
                 return f.rfind(R"({"isPreview":"1")", 0) == 0;
               }) >= 1100;
      },
      60s))
      << newest.messageCount() << " frames";
  const std::size_t olderCount = older.messageCount();
  // Frames keep coming: an older page that still got them would have had some of the next
  // three hundred that the newest page receives.
  ASSERT_TRUE(newest.waitForCount(newest.messageCount() + 300, 20s));
  EXPECT_EQ(older.messageCount(), olderCount) << "an older page still gets frames";

  int previous = -1;
  bool wrapped = false;
  std::size_t remote = 0;
  for (const std::string& text : newest.messages()) {
    const std::optional<ParsedFrame> frame = parseFrame(text);
    ASSERT_TRUE(frame) << text.substr(0, 200);
    EXPECT_EQ(websocketpp::base64_decode(frame->content).size(), static_cast<std::size_t>(frame->length));
    EXPECT_EQ(websocketpp::base64_encode(websocketpp::base64_decode(frame->content)), frame->content);
    if (!frame->preview) {
      ++remote;
      continue;
    }
    if (previous >= 0) {
      ASSERT_EQ(frame->packetNumber, (previous + 1) % 1000);
      wrapped = wrapped || frame->packetNumber == 0;
    }
    previous = frame->packetNumber;
  }
  EXPECT_TRUE(wrapped);
  EXPECT_GT(remote, 0u);

  ASSERT_TRUE(call.host.send(R"({"target":"avcClient","name":"stopCall"})"));
  ASSERT_TRUE(call.host.waitForText("\"status\":2006", 10s));
  call.host.closeInput();
  EXPECT_EQ(call.host.waitExit(15s), 0);
  ASSERT_TRUE(newest.waitClosed(5s));
  EXPECT_EQ(newest.closeCode(), 1000);
  EXPECT_EQ(newest.closeReason(), "End of session");
}


// A pipe whose write end becomes the host's standard error.
struct ErrorPipe {
  ErrorPipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~ErrorPipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void closeWriteEnd() {
    ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

// Starts the host with `standardError` and brings its media socket up.
void startCallSide(NativeMessagingPeer& host) {
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.send(R"({"target":"host","name":"ping"})"));
  ASSERT_TRUE(host.waitForText("\"pong\"", 10s));
  ASSERT_TRUE(host.send(R"({"target":"host","name":"onCallbacksRegistered"})"));
  ASSERT_TRUE(host.waitForText("\"pluginInited\"", 20s));
}

// Generous: a sanitizer build works through a thousand queued connections slowly.
bool pageConnects() {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    MediaSocketClient page;  // a fresh one: an attempt that timed out may not have ended yet
    if (page.connect("ws://127.0.0.1:9010/", 5s)) return true;
  }
  return false;
}

std::string hostLogs() {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(tltest::companyFolder())) {
    if (entry.path().filename().string().rfind("TLLog-", 0) == 0) text += tltest::readLog(entry.path().string());
  }
  return text;
}

// Fails if the media socket's library writes to standard error from the socket thread: when
// nobody reads that pipe, it fills and the socket thread blocks, so new pages time out and the
// host no longer ends when its input does.
TEST(KVTAHostAppCallSide, StandardErrorThatNobodyReadsDoesNotStopTheMediaSocket) {
  ErrorPipe errors;
  NativeMessagingPeer host(HOST_PROGRAM, {}, nullptr, errors.fds[1]);
  errors.closeWriteEnd();  // the read end stays open and is never read
  startCallSide(host);
  // Connections that end before or right after their handshake: each is an error line for the
  // library (far more than a pipe's 64 KiB in all).
  for (int i = 0; i < 1000; ++i) {
    tltest::RawPageConnection connection(i % 2 == 0);
    ASSERT_TRUE(connection.connected()) << i;
  }
  EXPECT_TRUE(pageConnects());
  host.closeInput();
  EXPECT_EQ(host.waitExit(20s), 0);
}

// Fails if the accept loop spins at full speed while the host has no descriptors left, or does
// not accept pages again once descriptors are free.
TEST(KVTAHostAppCallSide, RunningOutOfDescriptorsBacksOffAndRecovers) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer runtime checks each object's type through a pipe of its own, which cannot be
  // opened while the host has no descriptors left: it would report itself and end the host.
  GTEST_SKIP() << "needs a host without the address and undefined-behaviour sanitizers";
#endif
  ErrorPipe errors;
  NativeMessagingPeer host(HOST_PROGRAM, {}, nullptr, errors.fds[1]);
  errors.closeWriteEnd();
  std::atomic<std::size_t> errorBytes{0};
  std::string errorStart;  // shown when the host fails; written by the drain thread until joined
  std::thread drain([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(errors.fds[0], buffer, sizeof buffer)) > 0) {
      if (errorStart.size() < 8192) errorStart.append(buffer, static_cast<std::size_t>(n));
      errorBytes += static_cast<std::size_t>(n);
    }
  });
  startCallSide(host);

  // Room for a few more descriptors only.
  ASSERT_TRUE(tltest::leaveSpareDescriptors(host.pid(), 8));

  {
    std::vector<std::unique_ptr<tltest::RawPageConnection>> pages;
    for (int i = 0; i < 40; ++i) {
      pages.push_back(std::make_unique<tltest::RawPageConnection>(true));
      ASSERT_TRUE(pages.back()->connected()) << i;
    }
    // The host says so once its accepts fail.
    ASSERT_TRUE(tltest::waitUntil(
        [&] { return hostLogs().find("Cannot accept a connection") != std::string::npos; }));
    // Each failed try that the library reports on standard error adds a line; a loop that keeps
    // trying without a pause fills the pipe within this span. (Its CPU use is a benchmark's.)
    const std::size_t errorBytesBefore = errorBytes.load();
    std::this_thread::sleep_for(2s);
    EXPECT_LT(errorBytes.load() - errorBytesBefore, 4096u);
  }
  // The held connections are gone: pages are accepted again.
  EXPECT_TRUE(pageConnects());
  host.closeInput();
  const int status = host.waitExit(20s);
  drain.join();
  EXPECT_EQ(status, 0) << errorStart;
}

// The files mapped into a process, as its memory map names them.
std::string mappedFiles(int pid) { return tltest::readFile("/proc/" + std::to_string(pid) + "/maps"); }

// Fails if the host loads the call side, or a library that only the call side needs (libcurl,
// FreeImage, X11), before the page reports its callbacks registered, or does not load it then.
TEST(KVTAHostAppCallSide, CallSideIsLoadedOnlyWhenTheCallbacksAreRegistered) {
  IsolatedHost session("");
  ASSERT_TRUE(session.host.started());
  session.sendAll({});
  const std::string atStart = mappedFiles(session.host.pid());
  ASSERT_NE(atStart.find("libstdc++"), std::string::npos) << atStart;
  for (const char* library : {"libKVTAHostAppCallSide.so", "libcurl", "libfreeimage", "libX11"}) {
    EXPECT_EQ(atStart.find(library), std::string::npos) << library;
  }
  session.sendAll({R"({"target":"host","name":"onCallbacksRegistered"})"});
  ASSERT_TRUE(session.host.waitForText("\"pluginInited\"", 0s));
  EXPECT_NE(mappedFiles(session.host.pid()).find("libKVTAHostAppCallSide.so"), std::string::npos);
  session.finish();
}

// Fails if a second copy of the core comes into the host process: a core library loaded beside
// the program, or core code (logger, router) linked into the call-side library, whose own calls
// could then reach another logger or router than the program's.
TEST(KVTAHostAppCallSide, TheProgramHoldsTheProcessOnlyCore) {
  IsolatedHost session("");
  ASSERT_TRUE(session.host.started());
  session.sendAll({R"({"target":"host","name":"onCallbacksRegistered"})"});
  ASSERT_TRUE(session.host.waitForText("\"pluginInited\"", 0s));
  const std::string maps = mappedFiles(session.host.pid());
  const std::size_t entry = maps.find("libKVTAHostAppCallSide.so");
  ASSERT_NE(entry, std::string::npos) << maps;
  EXPECT_EQ(maps.find("libKVTAHostCore"), std::string::npos) << maps;
  const std::size_t pathStart = maps.rfind(' ', entry) + 1;
  const std::string callSide = maps.substr(pathStart, maps.find('\n', entry) - pathStart);
  session.finish();

  const auto symbols =
      tltest::runProgram({"nm", "-D", "--defined-only", "--demangle", callSide}, "", 1);
  ASSERT_EQ(symbols.exitStatus, 0);
  EXPECT_NE(symbols.captured.find("tlCreateCallSide"), std::string::npos) << symbols.captured;
  for (const char* core : {" TLLogger::instance()", " AppMessageHandler::AppMessageHandler(",
                           " NativeMessagingService::"}) {
    EXPECT_EQ(symbols.captured.find(core), std::string::npos) << core;
  }
}

// Fails if the call side, a library of its own, logs through a logger of its own (a second log
// file, or lines lost) instead of the program's one "TLLog-" file.
TEST(KVTAHostAppCallSide, CallSideLogsIntoTheProgramsOneLogFile) {
  IsolatedHost session("");
  session.sendAll({R"({"target":"host","name":"onCallbacksRegistered"})",
                   R"({"target":"avcClient","name":"noSuchCommand"})"});
  session.finish();
  std::vector<std::string> logs;
  for (const auto& [path, text] : session.companyFiles()) {
    if (std::filesystem::path(path).filename().string().rfind("TLLog-", 0) == 0) logs.push_back(text);
  }
  ASSERT_EQ(logs.size(), 1u);
  // The program's controller, the call side's bridge and client, and the logger's last line.
  for (const char* category : {"] [ appctrl]\t", "] [avcbridge]\t", "] [     avc]\t", "\tLogger closed\n"}) {
    EXPECT_NE(logs[0].find(category), std::string::npos) << category;
  }
}

}  // namespace
