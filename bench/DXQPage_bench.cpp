// Frames per second that a page receives while it shares a 1920x1080 monitor whose whole picture
// changes all the time and asks for the next update (getUpdates(1)) on each "onupdate": the
// plug-in's sharing thread, the kit and the test browser on top of the capture pipeline. Anchor
// in the same run: that pipeline alone (capture, differencing, JPEG and Base64 of each changed
// region) in-process, under the same painting. Measured twice, each with its goal: with the test
// browser's browser-like heap and with glibc's allocator defaults (a browser whose allocator
// gives large freed blocks back to the system), since the frame rate must not depend on which
// allocator the browser brings.
#include "BenchDisplay.h"
#include "BenchPairs.h"
#include "DirtyRects.h"
#include "PageRunner.h"
#include "PictureEncoder.h"
#include "TextRecycler.h"
#include "WinDesktopCapturer.h"

#include <FreeImage.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Frames counted per run, after the first ones (which the page gets before its clock starts).
constexpr int kFramesPerRun = 40;
// Updates before the page's clock starts: the whole first picture, and the first changed one,
// during which the share's new capturer makes (and faults in) the second of the pictures it then
// reuses; the anchor's capturer has made its own before its runs.
constexpr int kUncountedUpdates = 2;
constexpr int kPairs = 7;
// Rows per colour band of the painted pictures. Not a multiple of 8: the page's changed region
// starts 4 pixels in (the monitor frame indicator is unchanged), the anchor's at 0, and bands
// lined up with JPEG's 8x8 blocks on one side only made the page's JPEGs three times larger.
constexpr int kBandRows = 5;

using Clock = std::chrono::steady_clock;

// Alternates two different whole-screen pictures on the root window, server-side, until stopped:
// every frame captured differs from the one before in every row.
class Painter {
 public:
  Painter() : mThread([this] { run(); }) {}
  ~Painter() {
    mStop.store(true, std::memory_order_relaxed);
    mThread.join();
  }

 private:
  void run() {
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
    if (!display) return;
    Display* d = display.get();
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    Pixmap pictures[2];
    for (int i = 0; i < 2; ++i) {
      pictures[i] = XCreatePixmap(d, root, kWidth, kHeight, static_cast<unsigned>(DefaultDepth(d, 0)));
      for (int stripe = 0; stripe < kHeight; stripe += kBandRows) {
        XSetForeground(d, gc, static_cast<unsigned long>((stripe * 2654435761u + i * 0x5A5A5Au) & 0xFFFFFF));
        XFillRectangle(d, pictures[i], gc, 0, stripe, kWidth, kBandRows);
      }
    }
    for (int phase = 0; !mStop.load(std::memory_order_relaxed); ++phase) {
      XCopyArea(d, pictures[phase % 2], root, gc, 0, 0, kWidth, kHeight, 0, 0);
      XSync(d, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (Pixmap p : pictures) XFreePixmap(d, p);
    XFreeGC(d, gc);
  }

  std::atomic<bool> mStop{false};  // relaxed: only ends the loop, orders nothing
  std::thread mThread;
};

// Frames per second of the in-process pipeline, counting frames that held a change.
double pipelineFps(DXQ::WinDesktopCapturer& capturer) {
  // One encoder for the run, whose texts go back to its recycler once sent, as the plug-in's
  // sharing run keeps them.
  const auto texts = std::make_shared<DXQ::TextRecycler>();
  DXQ::PictureEncoder encoder(texts);
  DXQ::Picture previous = capturer.captureMonitor();
  int frames = 0;
  const auto start = Clock::now();
  while (frames < kFramesPerRun) {
    DXQ::Picture current = capturer.captureMonitor();
    const std::vector<DXQ::DirtyRect> regions = DXQ::computeDirtyRects(current.get(), previous.get());
    for (const DXQ::DirtyRect& r : regions) {
      std::optional<std::string> media = encoder.encodeRegion(current.get(), r.left, r.top, r.right, r.bottom);
      if (!media || media->empty()) std::printf("encoding failed\n");
      if (media) texts->give(*std::move(media));
    }
    if (!regions.empty()) ++frames;
    previous = std::move(current);
  }
  return frames / std::chrono::duration<double>(Clock::now() - start).count();
}

const char* const kPage = R"JS(
var p = embed("application/x-dxqplugin", {}, {});
p.setParameters(1920, 1080, 10000, 1000);
var updates = 0, frames = 0, start = 0;
p.addEventListener("update", function (records, type) {
  if (++updates == UNCOUNTED) start = Date.now();
  else if (updates > UNCOUNTED && records.length > 0) frames++;
  if (frames >= FRAMES) {
    console.log("FPS " + (frames * 1000 / (Date.now() - start)));
    p.stopSharing();
    exit(0);
  }
  p.getUpdates(1);
});
p.selectDesktop(p.getDesktops()[0]);
p.startDesktopSharing();
)JS";

// Frames per second the page received; 0 when the page failed. `glibcHeap` runs the browser with
// glibc's allocator defaults instead of its browser-like heap.
double pageFps(bool glibcHeap) {
  std::string page = kPage;
  page.replace(page.find("FRAMES"), 6, std::to_string(kFramesPerRun));
  page.replace(page.find("UNCOUNTED"), 9, std::to_string(kUncountedUpdates));
  page.replace(page.find("UNCOUNTED"), 9, std::to_string(kUncountedUpdates));
  std::vector<std::string> args = {"--plugin", tltest::binPath("npDXQplugin.so")};
  if (glibcHeap) args.push_back("--glibc-heap");
  const tltest::PageResult result = tltest::runPage(page, args);
  const size_t at = result.out.find("FPS ");
  if (result.status != 0 || at == std::string::npos) {
    std::printf("page failed (%d): %s\n", result.status, result.err.c_str());
    return 0;
  }
  return std::stod(result.out.substr(at + 4));
}

}  // namespace

int main() {
  const std::unique_ptr<XvfbServer> xvfb = bench::startDisplay(kWidth, kHeight);
  if (!xvfb) return 1;
  Painter painter;
  DXQ::WinDesktopCapturer capturer;
  capturer.listMonitors();
  if (!capturer.selectMonitor("DISPLAY1")) return 1;
  const std::vector<double> ratios = bench::runPairs(
      "dxq_page", "frames/s", kPairs, [] { return pageFps(false); }, [&] { return pipelineFps(capturer); });
  const std::vector<double> glibcRatios = bench::runPairs(
      "dxq_page_glibc", "frames/s", kPairs, [] { return pageFps(true); }, [&] { return pipelineFps(capturer); });
  std::printf("%s\n", bench::ratioLine("dxq_page_fps", bench::spreadOf(ratios).median, ">=", 0.8).c_str());
  std::printf("%s\n", bench::ratioLine("dxq_page_fps_glibc_heap", bench::spreadOf(glibcRatios).median, ">=", 0.8).c_str());
  return 0;
}
