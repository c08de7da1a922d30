/*
 * Keeps a process-wide record of running engines, so an exit handler can destroy them before the
 * SDK's statics are torn down. cover() adds an engine; the first call also keeps the SDK library
 * loaded and registers endAtExit. forget() removes an engine, and endAll() destroys every engine
 * still alive. The record's mutex is never held while an engine is destroyed.
 */
#include "QENProcessExit.h"

#include "QENWrapper.h"
#include "SharedLibrary.h"
#include "TLLogger.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

constexpr const char* kCategory = "qen";

// forget() matches engines by raw pointer, so it needs no live reference; the weak pointer is what
// endAll() revives.
struct Covered {
  std::mutex mutex;
  std::vector<std::pair<const QENWrapper*, std::weak_ptr<QENWrapper>>> engines;  // guarded by mutex
  bool handlerRegistered = false;                                                // guarded by mutex
  std::unique_ptr<SharedLibrary> keptSdk;                                        // guarded by mutex
};

// Never destroyed: the exit handler and an engine's end may come after every static is gone.
Covered& covered() {
  static Covered* const instance = new Covered();
  return *instance;
}

void endAtExit() {
  const std::size_t ended = QENProcessExit::endAll();
  TL_LOG_AS(TL_INFO, kCategory, "QENProcessExit::endAtExit",
            "Call engines still running at exit, now ended: " << ended);
}

}  // namespace

namespace QENProcessExit {

// An engine already gone is not recorded. Each call appends an entry, so an engine covered twice
// is listed twice, and forget() removes every entry with its pointer.
void cover(const std::weak_ptr<QENWrapper>& engine, const std::string& sdkLibraryPath) {
  const std::shared_ptr<QENWrapper> live = engine.lock();
  if (!live) return;
  Covered& c = covered();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.engines.emplace_back(live.get(), engine);
  if (c.handlerRegistered) return;
  std::string error;
  c.keptSdk = SharedLibrary::open(sdkLibraryPath, error);
  if (!c.keptSdk) TL_WARN_LOG(kCategory, "Cannot keep the SDK loaded until exit: " << error);
  // Set even when the library could not be kept or the handler was refused, so neither is tried
  // again.
  c.handlerRegistered = true;
  if (std::atexit(&endAtExit) != 0) {
    TL_ERROR_LOG(kCategory, "Cannot register the engine's end at exit");
  }
}

void forget(const QENWrapper* engine) {
  Covered& c = covered();
  std::lock_guard<std::mutex> lock(c.mutex);
  for (auto it = c.engines.begin(); it != c.engines.end();) {
    it = it->first == engine ? c.engines.erase(it) : it + 1;
  }
}

std::size_t endAll() {
  std::vector<std::shared_ptr<QENWrapper>> engines;
  {
    Covered& c = covered();
    std::lock_guard<std::mutex> lock(c.mutex);
    for (const auto& entry : c.engines) {
      if (std::shared_ptr<QENWrapper> live = entry.second.lock()) engines.push_back(live);
    }
  }
  // destroy() forgets each engine; one that refuses (called on its own event thread) stays.
  std::size_t ended = 0;
  // Runs outside the lock, because destroy() calls forget(), which takes the same non-recursive
  // mutex.
  for (const std::shared_ptr<QENWrapper>& engine : engines) {
    if (engine->destroy() == 0) ++ended;
  }
  return ended;
}

}  // namespace QENProcessExit
