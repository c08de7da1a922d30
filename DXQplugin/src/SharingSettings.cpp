/*
 * Keeps one process-wide set of sharing parameters and an echo counter behind a single mutex. get,
 * set and takeEchoCount each lock it once. set checks the limits before locking, so a rejected
 * call never waits for the lock.
 */
#include "SharingSettings.h"

#include <mutex>

namespace DXQ {
namespace {

struct Globals {
  std::mutex mutex;
  SharingParameters parameters;  // guarded by mutex
  int32_t echoCount = 0;         // guarded by mutex
};

Globals& globals() {
  // Function-local static: it is built once on first use, even when several threads reach it first
  // at the same moment.
  static Globals instance;
  return instance;
}

bool within(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

}  // namespace

SharingParameters SharingSettings::get() {
  std::lock_guard<std::mutex> lock(globals().mutex);
  return globals().parameters;
}

bool SharingSettings::inRange(const SharingParameters& p) {
  return within(p.width, kMinWidth, kMaxWidth) && within(p.height, kMinHeight, kMaxHeight) &&
         within(p.fullUpdateInterval, kMinIntervalMs, kMaxIntervalMs) &&
         within(p.partialUpdateInterval, kMinIntervalMs, kMaxIntervalMs);
}

bool SharingSettings::set(const SharingParameters& parameters) {
  if (!inRange(parameters)) return false;
  std::lock_guard<std::mutex> lock(globals().mutex);
  globals().parameters = parameters;
  return true;
}

int32_t SharingSettings::takeEchoCount() {
  std::lock_guard<std::mutex> lock(globals().mutex);
  // Post-increment, so the first call answers 0 and the next answers 1.
  return globals().echoCount++;
}

}  // namespace DXQ
