// Prints media-frame throughput (frames/s and bytes/s of frame text) and per-frame latency from a
// media thread to a WebSocket client, through the host's media path (QENMediaSource -> router ->
// WebSocketPPService) beside a bare WebSocket++ server sending the same frame texts; then the
// ratio and the latency the host adds (median and 99th percentile).
//
// The producer thread calls the sink exactly as the SDK's media thread does (DataDecoded with an
// H.264-like packet); the stand-in SDK's own media thread is paced to at most 1000 packets per
// second, which would measure the pacing instead of the path. Both paths use the same flow
// control (at most kWindow frames in flight), so neither measures its buffering.
//   bench_hostmedia [frames of 2 KB] [frames of 60 KB] [latency samples]
#include "AppMessageHandler.h"
#include "MediaFrame.h"
#include "MediaSocketClient.h"
#include "QENMediaSource.h"
#include "WebSocketPPService.h"

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <string>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr std::size_t kWindow = 64;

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

struct Figures {
  double framesPerSecond = 0;
  double bytesPerSecond = 0;
  double medianMicros = 0;
  double p99Micros = 0;
};

Figures measure(const Path& path, const std::vector<uint8_t>& packet, std::size_t frames,
                std::size_t samples) {
  Figures f;
  Receiver& r = *path.receiver;
  std::size_t start = r.count();
  std::size_t startBytes;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    startBytes = r.bytes;
  }
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < frames; ++i) {
    if (i >= kWindow) r.waitUntil(start + i - kWindow + 1);
    path.send(packet);
  }
  r.waitUntil(start + frames);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    f.framesPerSecond = static_cast<double>(r.frames - start) / seconds;
    f.bytesPerSecond = static_cast<double>(r.bytes - startBytes) / seconds;
  }
  std::vector<double> micros;
  for (std::size_t i = 0; i < samples; ++i) {
    const std::size_t before = r.count();
    const auto sent = Clock::now();
    path.send(packet);
    r.waitUntil(before + 1);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    f.medianMicros = micros[micros.size() / 2];
    f.p99Micros = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
  return f;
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
  void send(const std::string& text) {
    std::lock_guard<std::mutex> lock(mMutex);
    websocketpp::lib::error_code ec;
    mServer.send(mHandle, text, websocketpp::frame::opcode::text, ec);
  }

 private:
  Server mServer;
  boost::thread mThread;
  std::mutex mMutex;
  websocketpp::connection_hdl mHandle;  // guarded by mMutex
  uint16_t mPort = 0;
};

void printRow(const char* label, const Figures& host, const Figures& bare) {
  std::printf("%-6s  host %9.0f frames/s %8.1f MB/s | bare %9.0f frames/s %8.1f MB/s | ratio %.2f\n",
              label, host.framesPerSecond, host.bytesPerSecond / 1e6, bare.framesPerSecond,
              bare.bytesPerSecond / 1e6,
              bare.framesPerSecond > 0 ? host.framesPerSecond / bare.framesPerSecond : 0.0);
  std::printf("%-6s  latency host median %.1f us p99 %.1f us | bare median %.1f us p99 %.1f us | "
              "added median %.1f us p99 %.1f us\n",
              label, host.medianMicros, host.p99Micros, bare.medianMicros, bare.p99Micros,
              host.medianMicros - bare.medianMicros, host.p99Micros - bare.p99Micros);
}
}  // namespace

int main(int argc, char** argv) {
  const std::size_t smallFrames = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  const std::size_t largeFrames = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 3000;
  const std::size_t samples = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 2000;

  // The host's path: sink -> router -> media socket (bridge 4) -> client.
  auto router = std::make_shared<AppMessageHandler>("/tmp");
  auto socket = std::make_shared<WebSocketPPService>("WebSocketService", 0);
  router->registerMessageBridge(socket, TARGET_MEDIA_SOCKET);
  socket->start();
  socket->run(true);
  QENMediaSource sink;
  sink.setMessageHandler(router);
  Receiver hostReceiver;
  MediaSocketClient hostClient;
  hostClient.setMessageCallback([&](const std::string& f) { hostReceiver.onFrame(f); });
  if (!hostClient.connect("ws://127.0.0.1:" + std::to_string(socket->port()) + "/", 5s)) {
    std::fprintf(stderr, "cannot connect to the host's media socket\n");
    return 1;
  }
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

  BareServer bare;
  Receiver bareReceiver;
  MediaSocketClient bareClient;
  bareClient.setMessageCallback([&](const std::string& f) { bareReceiver.onFrame(f); });
  if (!bareClient.connect("ws://127.0.0.1:" + std::to_string(bare.port()) + "/", 5s)) {
    std::fprintf(stderr, "cannot connect to the bare server\n");
    return 1;
  }
  while (!bare.connected()) std::this_thread::sleep_for(1ms);
  // The bare path sends the same frame text, composed once beforehand.
  std::string bareFrame;
  Path barePath{[&](const std::vector<uint8_t>&) { bare.send(bareFrame); }, &bareReceiver};

  std::printf("Media frames from a media thread to a WebSocket client on 127.0.0.1 "
              "(%zu frames in flight at most)\n", kWindow);
  for (const auto& [label, bytes, frames] :
       {std::make_tuple("2 KB", std::size_t{2048}, smallFrames),
        std::make_tuple("60 KB", std::size_t{61440}, largeFrames)}) {
    const std::vector<uint8_t> packet = makePacket(bytes);
    bareFrame = MediaFrame::remote(
        MediaFrame::remoteHead(2, 7, static_cast<int32_t>(packet.size()), 1), packet.data(),
        static_cast<int32_t>(packet.size()));
    const Figures host = measure(hostPath, packet, frames, samples);
    const Figures plain = measure(barePath, packet, frames, samples);
    printRow(label, host, plain);
  }
  socket->stop();
  return 0;
}
