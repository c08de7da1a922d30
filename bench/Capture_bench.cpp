// The content-sharing pipeline on one 1920x1080 frame: capture through MIT-SHM, difference against
// the previous frame, JPEG and Base64 of each changed region; once with a small changed region
// and once with a whole changed frame. Anchors in the same run: memcmp of two frames (for the
// differencing), FreeImage's JPEG and TurboJPEG of the same picture (for the encoding). Both
// pipeline goals are ratios to TurboJPEG's encoding of the whole frame that the pipeline
// captures, with the settings the pipeline encodes with: absolute times moved with the machine.
#include "BenchDisplay.h"
#include "BenchPairs.h"
#include "DirtyRects.h"
#include "PictureEncoder.h"
#include "PictureEncoding.h"
#include "TextRecycler.h"
#include "WinDesktopCapturer.h"

#include <FreeImage.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFramesPerRun = 20;
// A small region's frame takes a fifth of a whole frame's encoding: five times the frames, so both
// sides of a pair run about as long and meet the same disturbances of a busy machine.
constexpr int kSmallRegionFramesPerRun = 5 * kFramesPerRun;
// More than the least: a small region's frames wait on the X server twice each, and one late
// answer moves a run.
constexpr int kPairs = 9;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Screen content with the detail of a document: gradients and a text-like pattern. `phase`
// shifts it, so two phases differ in every row.
std::vector<uint32_t> content(int phase) {
  std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const bool ink = ((x / 3 + y / 7 + phase) % 11) < 2 && (y % 24) < 14;
      const uint32_t r = ink ? 20 : static_cast<uint32_t>(200 + (x + phase) % 50);
      const uint32_t g = ink ? 20 : static_cast<uint32_t>(210 + (y + phase) % 40);
      const uint32_t b = ink ? 40 : 230;
      pixels[static_cast<size_t>(y) * kWidth + x] = (r << 16) | (g << 8) | b;
    }
  return pixels;
}

// Puts whole pictures or small blocks onto the root window before each captured frame.
class Painter {
 public:
  Painter() : mDisplay(XOpenDisplay(nullptr), &XCloseDisplay) {
    mGc = XCreateGC(mDisplay.get(), DefaultRootWindow(mDisplay.get()), 0, nullptr);
    mPictures[0] = content(0);
    mPictures[1] = content(5);
  }
  ~Painter() { XFreeGC(mDisplay.get(), mGc); }
  void whole(int phase) { put(mPictures[phase % 2].data(), 0, 0, kWidth, kHeight, kWidth); }
  void block(int phase) {
    // A 120x40 block, as a typed word or a blinking caret region would change.
    put(mPictures[phase % 2].data() + 500 * kWidth + 800, 800, 500, 120, 40, kWidth);
  }

 private:
  void put(uint32_t* pixels, int x, int y, int width, int height, int stride) {
    XImage image{};
    image.width = stride;
    image.height = height;
    image.format = ZPixmap;
    image.data = reinterpret_cast<char*>(pixels);
    image.byte_order = LSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = LSBFirst;
    image.bitmap_pad = 32;
    image.depth = 24;
    image.bytes_per_line = stride * 4;
    image.bits_per_pixel = 32;
    image.red_mask = 0xFF0000;
    image.green_mask = 0xFF00;
    image.blue_mask = 0xFF;
    XInitImage(&image);
    XPutImage(mDisplay.get(), DefaultRootWindow(mDisplay.get()), mGc, &image, 0, 0, x, y,
              static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(mDisplay.get(), False);
  }

  std::unique_ptr<Display, decltype(&XCloseDisplay)> mDisplay;
  GC mGc{};
  std::vector<uint32_t> mPictures[2];
};

// The region as the sharing thread sends it: compressed straight from the captured picture by the
// encoder that the sharing run keeps for all its frames, into a text whose room goes back to the
// run's recycler once sent, as the page's delivery gives it back.
size_t encodedBytes(DXQ::PictureEncoder& encoder, DXQ::TextRecycler& texts, FIBITMAP* picture,
                    const DXQ::DirtyRect& r) {
  std::optional<std::string> text = encoder.encodeRegion(picture, r.left, r.top, r.right, r.bottom);
  if (!text) return 0;
  const size_t size = text->size();
  texts.give(*std::move(text));
  return size;
}

// Milliseconds per frame of the whole pipeline; painting the change is not counted.
double pipeline(DXQ::WinDesktopCapturer& capturer, Painter& painter, bool whole) {
  const int frames = whole ? kFramesPerRun : kSmallRegionFramesPerRun;
  static int phase = 0;
  const auto texts = std::make_shared<DXQ::TextRecycler>();
  DXQ::PictureEncoder encoder(texts);
  DXQ::Picture previous = capturer.captureMonitor();
  double total = 0;
  size_t bytes = 0;
  for (int i = 0; i < frames; ++i) {
    ++phase;
    if (whole) painter.whole(phase); else painter.block(phase);
    const auto start = Clock::now();
    DXQ::Picture current = capturer.captureMonitor();
    for (const DXQ::DirtyRect& r : DXQ::computeDirtyRects(current.get(), previous.get()))
      bytes += encodedBytes(encoder, *texts, current.get(), r);
    total += msSince(start);
    previous = std::move(current);
  }
  if (bytes == 0) std::printf("no region was found\n");
  return total / frames;
}

double freeImageJpeg(FIBITMAP* picture) {
  const auto start = Clock::now();
  for (int i = 0; i < kFramesPerRun; ++i) {
    std::unique_ptr<FIMEMORY, decltype(&FreeImage_CloseMemory)> stream(FreeImage_OpenMemory(), &FreeImage_CloseMemory);
    FreeImage_SaveToMemory(FIF_JPEG, picture, stream.get(), DXQ::kJpegQuality);
  }
  return msSince(start) / kFramesPerRun;
}

// TurboJPEG's encoding of the whole frame, with the settings of the pipeline's encoder (4:2:0,
// the same quality, accurate DCT) and without a Base64 pass: what the pipeline's whole-frame
// update costs at the least. `pictures` alternate, as the painted frames of the pipeline do.
double turboJpeg(tjhandle handle, const std::vector<FIBITMAP*>& pictures) {
  // One output buffer of the worst-case size for all frames, so the anchor pays no allocation.
  static std::vector<unsigned char> buffer(tjBufSize(kWidth, kHeight, TJSAMP_420));
  const auto start = Clock::now();
  for (int i = 0; i < kFramesPerRun; ++i) {
    FIBITMAP* picture = pictures[static_cast<size_t>(i) % pictures.size()];
    unsigned char* out = buffer.data();
    unsigned long size = buffer.size();
    tjCompress2(handle, FreeImage_GetBits(picture), kWidth, static_cast<int>(FreeImage_GetPitch(picture)), kHeight,
                TJPF_BGR, &out, &size, TJSAMP_420, DXQ::kJpegQuality,
                TJFLAG_BOTTOMUP | TJFLAG_ACCURATEDCT | TJFLAG_NOREALLOC);
  }
  return msSince(start) / kFramesPerRun;
}

}  // namespace

int main() {
  const std::unique_ptr<XvfbServer> xvfb = bench::startDisplay(kWidth, kHeight);
  if (!xvfb) return 1;
  Painter painter;
  painter.whole(0);
  DXQ::WinDesktopCapturer capturer;
  capturer.listMonitors();
  if (!capturer.selectMonitor("DISPLAY1")) return 1;
  DXQ::Picture sample = capturer.captureMonitor();
  DXQ::Picture same(FreeImage_Clone(sample.get()));
  painter.whole(1);
  DXQ::Picture other = capturer.captureMonitor();
  // The two frames the whole-frame pipeline alternates between, each captured as it sees them.
  const std::vector<FIBITMAP*> frames = {sample.get(), other.get()};
  std::unique_ptr<void, decltype(&tjDestroy)> turbo(tjInitCompress(), &tjDestroy);
  const auto turboFrame = [&] { return turboJpeg(static_cast<tjhandle>(turbo.get()), frames); };

  // Differencing two equal frames scans every row, as memcmp of the whole frames does.
  const size_t frameBytes = static_cast<size_t>(FreeImage_GetPitch(sample.get())) * kHeight;
  volatile int sink = 0;
  const auto diff = bench::runPairs("differencing", "ms", kPairs,
      [&] {
        const auto start = Clock::now();
        for (int i = 0; i < kFramesPerRun; ++i)
          sink = sink + static_cast<int>(DXQ::computeDirtyRects(sample.get(), same.get()).size());
        return msSince(start) / kFramesPerRun;
      },
      [&] {
        const auto start = Clock::now();
        for (int i = 0; i < kFramesPerRun; ++i)
          sink = sink + std::memcmp(FreeImage_GetBits(sample.get()), FreeImage_GetBits(same.get()), frameBytes);
        return msSince(start) / kFramesPerRun;
      });
  bench::runPairs("jpeg", "ms", kPairs, [&] { return freeImageJpeg(sample.get()); }, turboFrame);
  std::vector<double> fullTimes;
  std::vector<double> smallTimes;
  const auto full = bench::runPairs("pipeline_full", "ms", kPairs, [&] { return pipeline(capturer, painter, true); },
                                    turboFrame, &fullTimes);
  const auto small = bench::runPairs("pipeline_small", "ms", kPairs,
                                     [&] { return pipeline(capturer, painter, false); }, turboFrame, &smallTimes);
  std::printf("%s\n", bench::reportLine("capture_pipeline_full_frame_ms", bench::spreadOf(fullTimes).median).c_str());
  std::printf("%s\n", bench::reportLine("capture_pipeline_small_region_ms", bench::spreadOf(smallTimes).median).c_str());
  // Speed of differencing relative to memcmp: memcmp's time over ours.
  std::printf("%s\n", bench::ratioLine("capture_diff_speed_vs_memcmp", 1.0 / bench::spreadOf(diff).median, ">=", 0.5).c_str());
  // Time per frame over TurboJPEG's time for the whole frame.
  std::printf("%s\n", bench::ratioLine("capture_pipeline_full_frame", bench::spreadOf(full).median, "<=", 1.4).c_str());
  std::printf("%s\n", bench::ratioLine("capture_pipeline_small_region", bench::spreadOf(small).median, "<=", 0.25).c_str());
  return 0;
}
