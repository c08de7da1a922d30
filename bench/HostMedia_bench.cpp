// Media-frame throughput (frames/s) and per-frame latency from a media thread to a WebSocket
// client, through the host's media path (QENMediaSource -> router -> WebSocketPPService) beside a
// bare WebSocket++ server sending the same frame texts, composed once beforehand, each framed
// by the server as the host frames its own (see BareServer::send).
//
// The producer thread calls the sink exactly as the SDK's media thread does (DataDecoded with an
// H.264-like packet); the stand-in SDK's own media thread is paced to at most 1000 packets per
// second, which would measure the pacing instead of the path. Both paths use the same flow
// control (at most kWindow frames in flight), so neither measures its buffering. The host writes
// its log file, as it does in a call, into a temporary XDG_DATA_HOME.
//
// Throughput runs alternate host and bare in pairs; the latency is paired per packet: the same
// packet is timed through one path and then the other (alternating which goes first), and the
// host's added latency is the difference of each pair. Threads are pinned by role, the same
// cores for both paths, for the throughput runs; for the latency samples every thread of the
// process moves to one core (see pinAllThreads).
//   bench_hostmedia [pairs] [frames of 2 KB per run] [frames of 60 KB per run] [latency samples]
//                   [pin threads by role: 1 (default) or 0]
#include "AppMessageHandler.h"
#include "BenchPairs.h"
#include "ListeningPorts.h"
#include "LogBytes.h"
#include "MediaFrame.h"
#include "MediaSocketClient.h"
#include "QENMediaSource.h"
#include "TLLogger.h"
#include "TempFolder.h"
#include "TestEnvironment.h"
#include "WebSocketPPService.h"

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <boost/thread/thread.hpp>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr std::size_t kWindow = 64;
constexpr auto kSettle = 300us;

// Each role runs on its own core, the same for both paths: the producer on one, both servers'
// loop threads on another, both clients on a third (threads keep the core of the thread that
// made them). Where each path's threads land then cannot favour one path. Core 0 is left to
// the machine's interrupts.
constexpr int kProducerCore = 1;
constexpr int kServerCore = 2;
constexpr int kClientCore = 3;

// On a machine that other work keeps busy, a pinned thread waits for its core instead of moving
// to a free one (milliseconds per hop): the last argument 0 leaves placement to the system.
bool gPinning = true;

void pinCurrentThread(int core) {
  if (!gPinning || core >= static_cast<int>(std::thread::hardware_concurrency())) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) {
    std::fprintf(stderr, "cannot pin a thread to core %d; placement is left to the system\n", core);
  }
}

// Moves every thread of the process to `core`, for the latency samples. A packet then crosses
// from the producer to the server's loop and on to the client by switches on one running
// processor, and the difference between the paths is the host's own work per packet. With a core
// per role, each packet woke two other processors, a cost of tens of microseconds on a virtual
// machine that changes with what those processors were doing, and the median difference of two
// such figures swung from 5.2 to 14.3 us between runs of the same build.
void pinAllThreads(int core) {
  if (!gPinning || core >= static_cast<int>(std::thread::hardware_concurrency())) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
    if (sched_setaffinity(tid, sizeof set, &set) != 0) {
      std::fprintf(stderr, "cannot move thread %d to core %d\n", static_cast<int>(tid), core);
    }
  }
}

// What the client has received, for the producer's flow control and the latency samples.
struct Receiver {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t frames = 0;  // guarded by mutex
  std::size_t bytes = 0;   // guarded by mutex

  void onFrame(const std::string& frame) {
    std::lock_guard<std::mutex> lock(mutex);
    ++frames;
    bytes += frame.size();
    changed.notify_all();
  }
  void waitUntil(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, 30s, [&] { return frames >= count; });
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames;
  }
};

// One path from a producer call to the client: `send` hands over one packet.
struct Path {
  std::function<void(const std::vector<uint8_t>& packet)> send;
  Receiver* receiver;
};

// Frames per second of one run of `frames` frames.
double framesPerSecond(const Path& path, const std::vector<uint8_t>& packet, std::size_t frames) {
  Receiver& r = *path.receiver;
  const std::size_t start = r.count();
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < frames; ++i) {
    if (i >= kWindow) r.waitUntil(start + i - kWindow + 1);
    path.send(packet);
  }
  r.waitUntil(start + frames);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return static_cast<double>(r.count() - start) / seconds;
}

// Microseconds from handing one packet over to its frame's arrival at the client.
double latencyMicros(const Path& path, const std::vector<uint8_t>& packet) {
  Receiver& r = *path.receiver;
  const std::size_t before = r.count();
  const auto sent = Clock::now();
  path.send(packet);
  r.waitUntil(before + 1);
  return std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
}

struct Latencies {
  std::vector<double> host;
  std::vector<double> bare;
  std::vector<double> added;  // host minus bare, per packet
};

// Each sample times the same packet through both paths, the first path alternating. Before each
// timed packet the machine is left alone for kSettle, so that neither path's packet meets the
// other's tail (its write completing, its buffers freed, its client returning to its read).
Latencies pairedLatencyMicros(const Path& host, const Path& bare, const std::vector<uint8_t>& packet,
                              std::size_t samples) {
  Latencies l;
  const auto settledLatency = [&packet](const Path& path) {
    std::this_thread::sleep_for(kSettle);
    return latencyMicros(path, packet);
  };
  for (std::size_t i = 0; i < samples; ++i) {
    double h = 0;
    double b = 0;
    if (i % 2 == 0) {
      h = settledLatency(host);
      b = settledLatency(bare);
    } else {
      b = settledLatency(bare);
      h = settledLatency(host);
    }
    l.host.push_back(h);
    l.bare.push_back(b);
    l.added.push_back(h - b);
  }
  return l;
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[index];
}

std::vector<uint8_t> makePacket(std::size_t bytes) {
  std::vector<uint8_t> packet(bytes);
  for (std::size_t i = 0; i < bytes; ++i) packet[i] = static_cast<uint8_t>(i * 131 + 7);
  packet[0] = packet[1] = packet[2] = 0;
  packet[3] = 1;
  packet[4] = 0x65;  // IDR slice
  return packet;
}

// A bare WebSocket++ server on its own loop thread that sends whatever it is given to the newest
// connection: the path without the host's code.
class BareServer {
 public:
  using Server = websocketpp::server<websocketpp::config::asio>;
  BareServer() {
    mServer.clear_access_channels(websocketpp::log::alevel::all);
    mServer.clear_error_channels(websocketpp::log::elevel::all);
    mServer.init_asio();
    mServer.set_reuse_addr(true);
    // As the host's media socket does, so both paths send each frame at once.
    mServer.set_socket_init_handler([](websocketpp::connection_hdl, boost::asio::ip::tcp::socket& s) {
      boost::system::error_code ignored;
      s.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    });
    mServer.set_open_handler([this](websocketpp::connection_hdl h) {
      std::lock_guard<std::mutex> lock(mMutex);
      mHandle = h;
    });
    mServer.listen(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    mServer.start_accept();
    boost::system::error_code ec;
    mPort = mServer.get_local_endpoint(ec).port();
    mThread = boost::thread([this] { mServer.run(); });
  }
  ~BareServer() {
    mServer.stop();
    mThread.join();
  }
  uint16_t port() const { return mPort; }
  bool connected() {
    std::lock_guard<std::mutex> lock(mMutex);
    return !mHandle.expired();
  }
  // Sends the text as one frame prepared here, as the host's media socket does: copied once into
  // a reused buffer of a message with its header, without the library's UTF-8 check of the text
  // (about 0.2 ms per 82 KB frame here, and skipped by the host for its ASCII frames), so that
  // both paths do the same work on the wire and neither pays for fresh heap pages per frame.
  void send(const std::string& text) {
    using Message = websocketpp::config::asio::message_type;
    std::string payload;
    {
      std::lock_guard<std::mutex> lock(mFreeMutex);
      if (!mFree.empty()) {
        payload = std::move(mFree.back());
        mFree.pop_back();
      }
    }
    payload.assign(text);
    std::shared_ptr<Message> message(
        new Message(Message::con_msg_man_ptr(), websocketpp::frame::opcode::text, 0),
        [this](Message* done) {
          std::lock_guard<std::mutex> lock(mFreeMutex);
          mFree.push_back(std::move(done->get_raw_payload()));
          delete done;
        });
    message->get_raw_payload() = std::move(payload);
    message->set_header(websocketpp::frame::prepare_header(
        websocketpp::frame::basic_header(websocketpp::frame::opcode::text, text.size(), true, false),
        websocketpp::frame::extended_header(text.size())));
    message->set_prepared(true);
    std::lock_guard<std::mutex> lock(mMutex);
    websocketpp::lib::error_code ec;
    mServer.send(mHandle, message, ec);
  }

 private:
  // Before the server: its connections may give buffers back while it is destroyed.
  std::mutex mFreeMutex;
  std::vector<std::string> mFree;  // payload buffers of written frames; guarded by mFreeMutex
  Server mServer;
  boost::thread mThread;
  std::mutex mMutex;
  websocketpp::connection_hdl mHandle;  // guarded by mMutex
  uint16_t mPort = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 7;
  const std::size_t smallFrames = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 5000;
  const std::size_t largeFrames = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1000;
  const std::size_t samples = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 2000;
  gPinning = argc > 5 ? std::atoi(argv[5]) != 0 : true;

  // Before the first log line: the logger opens its file in the company folder below this. Made
  // before the logger, so that it goes only after the logger has closed its file in it.
  const std::string xdg = tltest::makeTempDir("bench-hostmedia");
  ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  TLLogger::instance();
  const std::string logFile = tltest::openLogPath();

  // The host's path: sink -> router -> media socket (bridge 4) -> client.
  auto router = std::make_shared<AppMessageHandler>("/tmp");
  auto socket = std::make_shared<WebSocketPPService>("WebSocketService", 0);
  router->registerMessageBridge(socket, TARGET_MEDIA_SOCKET);
  const uint16_t socketPort = tltest::portOpenedBy([&] { socket->start(); });
  pinCurrentThread(kServerCore);
  socket->run(true);
  BareServer bare;
  pinCurrentThread(kClientCore);
  QENMediaSource sink;
  sink.setMessageHandler(router);
  Receiver hostReceiver;
  MediaSocketClient hostClient;
  hostClient.setMessageCallback([&](const std::string& f) { hostReceiver.onFrame(f); });
  if (!hostClient.connect("ws://127.0.0.1:" + std::to_string(socketPort) + "/", 5s)) {
    std::fprintf(stderr, "cannot connect to the host's media socket\n");
    return 1;
  }
  Receiver bareReceiver;
  MediaSocketClient bareClient;
  bareClient.setMessageCallback([&](const std::string& f) { bareReceiver.onFrame(f); });
  if (!bareClient.connect("ws://127.0.0.1:" + std::to_string(bare.port()) + "/", 5s)) {
    std::fprintf(stderr, "cannot connect to the bare server\n");
    return 1;
  }
  pinCurrentThread(kProducerCore);
  // The server learns of the connection just after the client; wait until frames arrive.
  const std::vector<uint8_t> probe = makePacket(16);
  while (hostReceiver.count() == 0) {
    sink.DataDecoded(0, 2, 7, probe.data(), static_cast<int32_t>(probe.size()), 1, 0);
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(50ms);
  Path hostPath{[&](const std::vector<uint8_t>& p) {
                  sink.DataDecoded(0, 2, 7, p.data(), static_cast<int32_t>(p.size()), 1, 0);
                },
                &hostReceiver};

  while (!bare.connected()) std::this_thread::sleep_for(1ms);
  // The bare path sends the same frame text, composed once beforehand.
  std::string bareFrame;
  Path barePath{[&](const std::vector<uint8_t>&) { bare.send(bareFrame); }, &bareReceiver};

  std::printf("Media frames from a media thread to a WebSocket client on 127.0.0.1 (%zu frames in "
              "flight at most, threads %s), host log %s\n",
              kWindow, gPinning ? "pinned by role" : "not pinned", logFile.c_str());
  struct Size {
    const char* name;
    std::size_t bytes;
    std::size_t frames;
    double latencyGoal;  // microseconds
  };
  const std::vector<Size> sizes{Size{"2k", 2048, smallFrames, 10}, Size{"60k", 61440, largeFrames, 60}};
  std::vector<std::string> goals;
  for (const Size& size : sizes) {
    const std::vector<uint8_t> packet = makePacket(size.bytes);
    MediaFrame::remoteHead(2, 7, static_cast<int32_t>(packet.size()), 1, bareFrame);
    MediaFrame::finishFrame(packet.data(), static_cast<int32_t>(packet.size()), bareFrame);
    // One unmeasured run of each fills the caches, the allocator and the socket buffers.
    framesPerSecond(hostPath, packet, size.frames / 4);
    framesPerSecond(barePath, packet, size.frames / 4);
    const std::string name = std::string("media_") + size.name;
    const auto ratios = bench::runPairs(
        name.c_str(), "frames/s", pairs, [&] { return framesPerSecond(hostPath, packet, size.frames); },
        [&] { return framesPerSecond(barePath, packet, size.frames); });
    goals.push_back(bench::ratioLine(name, bench::spreadOf(ratios).median, ">=", 0.95));
  }
  pinAllThreads(kProducerCore);
  for (const Size& size : sizes) {
    const std::vector<uint8_t> packet = makePacket(size.bytes);
    MediaFrame::remoteHead(2, 7, static_cast<int32_t>(packet.size()), 1, bareFrame);
    MediaFrame::finishFrame(packet.data(), static_cast<int32_t>(packet.size()), bareFrame);
    const std::string name = std::string("media_") + size.name;
    const Latencies latency = pairedLatencyMicros(hostPath, barePath, packet, samples);
    const std::vector<double>& added = latency.added;
    const double p50 = percentile(added, 0.5);
    std::printf("%-16s latency over %zu paired samples, %s: host p50 %.1f us, "
                "bare p50 %.1f us; added per packet p50 %.1f us, p90 %.1f us, p99 %.1f us\n",
                name.c_str(), added.size(), gPinning ? "all threads on one core" : "threads not pinned",
                percentile(latency.host, 0.5),
                percentile(latency.bare, 0.5), p50, percentile(added, 0.9), percentile(added, 0.99));
    goals.push_back(bench::ratioLine(name + "_latency_p50_us", p50, "<=", size.latencyGoal));
  }
  socket->stop();
  const uint64_t logBytes = bench::logLineBytes(logFile);
  const bool logged = logBytes > 0;
  std::printf("host log: %llu bytes\n", logged ? static_cast<unsigned long long>(logBytes) : 0ull);
  for (const std::string& line : goals) std::printf("%s\n", line.c_str());
  return logged ? 0 : 1;
}
