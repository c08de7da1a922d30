#pragma once

#include <cstdint>

namespace DXQ {

// The page's sharing parameters: picture size and the two update intervals.
struct SharingParameters {
  int32_t width = 1920;
  int32_t height = 1080;
  int32_t fullUpdateInterval = 10000;    // milliseconds; stored only
  int32_t partialUpdateInterval = 1000;  // milliseconds: pacing timer period and capture retry wait
};

// The process-wide sharing settings and the echo counter: one set for every scripting object of
// the process. Any thread may read or write; each call takes one lock, so a reader always sees
// the four parameters of one setParameters call together.
class SharingSettings {
 public:
  // Limits of what a page may ask for. Pictures are allocated, scaled and encoded at the
  // configured size on every pass, so the size is bounded by the largest common display (8K);
  // below 16 pixels a picture shows nothing. The intervals are sleeps and timer periods: under
  // 10 ms the pacing timer and the retry wait would spin, above a minute a stop or retry would
  // look like a hang.
  static constexpr int32_t kMinWidth = 16;
  static constexpr int32_t kMaxWidth = 7680;
  static constexpr int32_t kMinHeight = 16;
  static constexpr int32_t kMaxHeight = 4320;
  static constexpr int32_t kMinIntervalMs = 10;
  static constexpr int32_t kMaxIntervalMs = 60000;

  static SharingParameters get();
  // Stores all four when each lies within its limits; else stores nothing and answers false.
  static bool set(const SharingParameters& parameters);
  static bool inRange(const SharingParameters& parameters);
  // The echo counter's current value; the counter then grows by one.
  static int32_t takeEchoCount();
};

}  // namespace DXQ
