// Writes the default chime that the speaker test plays (res/chime.wav):
//   tl_make_chime <file>
// Two soft bell tones, each fading out, as 16-bit mono PCM in a RIFF/WAVE file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {
constexpr uint32_t kSampleRate = 16000;  // ample for tones below 2 kHz, and a small file
constexpr double kToneSeconds = 0.35;
constexpr double kTonesHz[] = {880.0, 660.0};
constexpr double kPeak = 0.5 * 32767;  // half scale: audible, never harsh or clipped
constexpr double kFadePerSecond = 9.0;  // each tone dies away well within its slot
constexpr double kAttackSeconds = 0.005;  // a soft start, so the tone does not click
constexpr double kPi = 3.14159265358979323846;

void put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

void putText(std::vector<uint8_t>& out, const char* text) {
  for (const char* c = text; *c != '\0'; ++c) out.push_back(static_cast<uint8_t>(*c));
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <file.wav>\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> samples;
  const auto perTone = static_cast<uint32_t>(kToneSeconds * kSampleRate);
  for (double hz : kTonesHz) {
    for (uint32_t i = 0; i < perTone; ++i) {
      const double t = static_cast<double>(i) / kSampleRate;
      const double attack = t < kAttackSeconds ? t / kAttackSeconds : 1.0;
      const double value = kPeak * attack * std::exp(-kFadePerSecond * t) * std::sin(2 * kPi * hz * t);
      put16(samples, static_cast<uint16_t>(static_cast<int16_t>(std::lround(value))));
    }
  }

  std::vector<uint8_t> file;
  putText(file, "RIFF");
  put32(file, static_cast<uint32_t>(36 + samples.size()));
  putText(file, "WAVE");
  putText(file, "fmt ");
  put32(file, 16);                  // size of the PCM format block
  put16(file, 1);                   // PCM
  put16(file, 1);                   // mono
  put32(file, kSampleRate);
  put32(file, kSampleRate * 2);     // bytes per second
  put16(file, 2);                   // bytes per frame
  put16(file, 16);                  // bits per sample
  putText(file, "data");
  put32(file, static_cast<uint32_t>(samples.size()));
  file.insert(file.end(), samples.begin(), samples.end());

  std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::fopen(argv[1], "wb"), &std::fclose);
  if (!out || std::fwrite(file.data(), 1, file.size(), out.get()) != file.size()) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
