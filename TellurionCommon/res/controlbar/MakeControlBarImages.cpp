// Draws the control bar's button images and the monitor-number images into a folder, and with a
// second folder the content-sharing plug-in's sharing-bar buttons (24-bit BMPs) into that one:
//   tl_make_controlbar_images <folder> [<sharing bar folder>]
// A <folder> of "-" draws only the sharing bar's.
// Plain shapes on solid backgrounds, so that each picture is easy to tell apart on screen.
#include <FreeImage.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {
using Bitmap = std::unique_ptr<FIBITMAP, decltype(&FreeImage_Unload)>;

struct Rgba {
  uint8_t r, g, b, a;
};

constexpr int kButtonSize = 40;
constexpr int kNumberSize = 160;
const Rgba kIdle{64, 64, 72, 255};
const Rgba kActive{192, 32, 40, 255};
const Rgba kWhite{255, 255, 255, 255};
const Rgba kRed{220, 40, 40, 255};
const Rgba kClear{0, 0, 0, 0};

// Paints every pixel (x, y counted from the top-left corner) for which shade gives a colour.
using Shader = std::function<bool(int x, int y, Rgba& colour)>;

bool write(const std::string& path, int size, const std::vector<Shader>& layers, FREE_IMAGE_FORMAT format = FIF_PNG) {
  Bitmap bitmap(FreeImage_Allocate(size, size, 32), &FreeImage_Unload);
  if (!bitmap) return false;
  for (int y = 0; y < size; ++y) {
    BYTE* line = FreeImage_GetScanLine(bitmap.get(), size - 1 - y);
    for (int x = 0; x < size; ++x) {
      Rgba colour = kClear;
      for (const Shader& layer : layers) layer(x, y, colour);
      BYTE* p = line + 4 * x;
      p[FI_RGBA_RED] = colour.r;
      p[FI_RGBA_GREEN] = colour.g;
      p[FI_RGBA_BLUE] = colour.b;
      p[FI_RGBA_ALPHA] = colour.a;
    }
  }
  // The sharing bar's pictures are opaque BMPs, as its buttons draw them without alpha.
  if (format == FIF_BMP) bitmap.reset(FreeImage_ConvertTo24Bits(bitmap.get()));
  if (!bitmap || !FreeImage_Save(format, bitmap.get(), path.c_str(), 0)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

Shader fill(Rgba colour) {
  return [colour](int, int, Rgba& out) {
    out = colour;
    return true;
  };
}

Shader box(int left, int top, int right, int bottom, Rgba colour) {
  return [=](int x, int y, Rgba& out) {
    if (x < left || x >= right || y < top || y >= bottom) return false;
    out = colour;
    return true;
  };
}

Shader disc(double cx, double cy, double radius, Rgba colour) {
  return [=](int x, int y, Rgba& out) {
    if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) > radius) return false;
    out = colour;
    return true;
  };
}

Shader slash(Rgba colour) {
  return [=](int x, int y, Rgba& out) {
    if (std::abs(x - y) > 2 || x < 6 || x > 33) return false;
    out = colour;
    return true;
  };
}

std::vector<Shader> microphone(Rgba background, bool muted) {
  std::vector<Shader> layers{fill(background), disc(20, 14, 5, kWhite), box(15, 14, 25, 21, kWhite),
                             disc(20, 21, 5, kWhite), box(19, 26, 21, 31, kWhite), box(14, 31, 26, 33, kWhite)};
  if (muted) layers.push_back(slash(kWhite));
  return layers;
}

std::vector<Shader> camera(Rgba background, bool muted) {
  std::vector<Shader> layers{fill(background), box(8, 13, 26, 27, kWhite),
                             [](int x, int y, Rgba& out) {
                               // The lens hood: a triangle opening to the right.
                               if (x < 26 || x > 33 || std::abs(y - 20) > (x - 26) + 1) return false;
                               out = kWhite;
                               return true;
                             }};
  if (muted) layers.push_back(slash(kWhite));
  return layers;
}

// The segments a b c d e f g of a seven-segment digit, as bits 0 to 6.
constexpr uint8_t kSegments[6] = {0, 0x06, 0x5B, 0x4F, 0x66, 0x6D};

std::vector<Shader> number(int digit) {
  const Rgba plate{24, 24, 32, 200};  // translucent, so the screen shows through around the digit
  std::vector<Shader> layers{disc(80, 80, 78, plate)};
  const int l = 55, r = 105, t = 35, m = 80, b = 125, k = 9;
  const int boxes[7][4] = {{l, t, r, t + k},     {r - k, t, r, m},     {r - k, m, r, b}, {l, b - k, r, b},
                           {l, m, l + k, b},     {l, t, l + k, m},     {l, m - k / 2, r, m + k - k / 2}};
  for (int s = 0; s < 7; ++s) {
    if ((kSegments[digit] >> s) & 1) layers.push_back(box(boxes[s][0], boxes[s][1], boxes[s][2], boxes[s][3], kWhite));
  }
  return layers;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <folder> [<sharing bar folder>]\n", argv[0]);
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/";
  const bool controlBar = std::string(argv[1]) != "-";
  bool ok = !controlBar || (write(folder + "mic_mute.png", kButtonSize, microphone(kIdle, false)) &&
            write(folder + "mic_mute_clicked.png", kButtonSize, microphone(kActive, true)) &&
            write(folder + "video_mute.png", kButtonSize, camera(kIdle, false)) &&
            write(folder + "video_mute_clicked.png", kButtonSize, camera(kActive, true)) &&
            write(folder + "stop_click.png", kButtonSize, {fill(kIdle), box(12, 12, 28, 28, kRed)}) &&
            write(folder + "stop_clicked.png", kButtonSize, {fill(kActive), box(12, 12, 28, 28, kWhite)}));
  for (int digit = 1; controlBar && ok && digit <= 5; ++digit) {
    ok = write(folder + std::to_string(digit) + ".png", kNumberSize, number(digit));
  }
  if (ok && argc == 3) {
    const std::string bar = std::string(argv[2]) + "/";
    const Rgba disabled{120, 120, 120, 255};
    const std::pair<const char*, std::vector<Shader>> pictures[] = {
        {"Video_Normal.bmp", camera(kIdle, false)},
        {"Video_Click.bmp", camera(kActive, true)},
        {"Microphone_Normal.bmp", microphone(kIdle, false)},
        {"Microphone_Click.bmp", microphone(kActive, true)},
        {"Stop_Normal.bmp", {fill(kIdle), box(12, 12, 28, 28, kRed)}},
        {"Stop_Click.bmp", {fill(kActive), box(12, 12, 28, 28, kWhite)}},
        {"Microphone_Click_disabled.bmp", microphone(disabled, true)},
        {"Video_Click_disabled.bmp", camera(disabled, true)}};
    for (const auto& [name, layers] : pictures) ok = ok && write(bar + name, kButtonSize, layers, FIF_BMP);
  }
  return ok ? 0 : 1;
}
