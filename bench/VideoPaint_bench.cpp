// The stand-in SDK's painting of one 1280x720 video window at 30 frames/s: the CPU time that the
// painting thread spends per frame (what four video elements of a call multiply), on its own Xvfb.
// Anchor in the same run: uploading one whole 1280x720 frame with PutImage, which is what a
// renderer of decoded video does per frame.
#include "BenchDisplay.h"
#include "BenchPairs.h"
#include "SimPainter.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr uint16_t kWidth = 1280;
constexpr uint16_t kHeight = 720;
constexpr int kFramesPerSecond = 30;
constexpr int kFramesPerRun = 30;  // one second of video per run
constexpr int kPairs = 7;
constexpr int32_t kStreamId = 2;

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Connection {
  Connection() : c(xcb_connect(nullptr, nullptr)) {}
  ~Connection() { xcb_disconnect(c); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  xcb_connection_t* c;
};

// Runs one second of frames at the frame rate; returns the calling thread's CPU ms per frame.
template <typename Frame>
double cpuPerFrame(Frame frame) {
  const auto interval = std::chrono::microseconds(1000000 / kFramesPerSecond);
  auto next = std::chrono::steady_clock::now();
  double cpu = 0;
  for (int i = 0; i < kFramesPerRun; ++i) {
    const double start = threadCpuMs();
    frame(static_cast<uint32_t>(i));
    cpu += threadCpuMs() - start;
    next += interval;
    std::this_thread::sleep_until(next);
  }
  return cpu / kFramesPerRun;
}

}  // namespace

int main() {
  const std::unique_ptr<XvfbServer> xvfb = bench::startDisplay(kWidth, kHeight);
  if (!xvfb) return 1;
  Connection connection;
  xcb_connection_t* c = connection.c;
  if (xcb_connection_has_error(c) != 0) {
    std::fprintf(stderr, "no X connection\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const uint32_t window = xcb_generate_id(c);
  const uint32_t black = screen->black_pixel;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, kWidth, kHeight, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &black);
  xcb_map_window(c, window);
  const uint32_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, window, 0, nullptr);
  xcb_flush(c);

  // One decoded frame's worth of pixels, sent in strips that fit the request size limit.
  std::vector<uint32_t> frame(static_cast<size_t>(kWidth) * kHeight, 0x3050D0);
  const uint32_t maxBytes = xcb_get_maximum_request_length(c) * 4 - 64;
  const auto rowsPerStrip = static_cast<uint16_t>(std::min<uint32_t>(kHeight, maxBytes / (kWidth * 4u)));

  bool lost = false;
  std::vector<double> project;
  bench::runPairs(
      "video_paint", "ms/frame", kPairs,
      [&] {
        project.push_back(
            cpuPerFrame([&](uint32_t i) { lost |= !SimPainter::paintFrame(c, window, gc, kStreamId, i); }));
        return project.back();
      },
      [&] {
        return cpuPerFrame([&](uint32_t) {
          for (uint16_t y = 0; y < kHeight; y = static_cast<uint16_t>(y + rowsPerStrip)) {
            const auto rows = static_cast<uint16_t>(std::min<int>(rowsPerStrip, kHeight - y));
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, kWidth, rows, 0, static_cast<int16_t>(y), 0,
                          24, static_cast<uint32_t>(kWidth) * rows * 4u,
                          reinterpret_cast<const uint8_t*>(frame.data() + static_cast<size_t>(y) * kWidth));
          }
          std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // waits, as painting does
        });
      });
  if (lost) {
    std::fprintf(stderr, "the window was lost while painting\n");
    return 1;
  }
  // The goal is absolute, the project's own CPU per frame; the anchor gives it a scale.
  std::printf("%s\n", bench::ratioLine("video_paint_ms", bench::spreadOf(project).median, "<=", 2).c_str());
  return 0;
}
