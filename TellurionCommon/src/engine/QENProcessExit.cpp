#include "QENProcessExit.h"

#include "QENWrapper.h"
#include "TLLogger.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

constexpr const char* kCategory = "qen";

struct Covered {
  std::mutex mutex;
  std::vector<std::pair<const QENWrapper*, std::weak_ptr<QENWrapper>>> engines;  // guarded by mutex
};

// Never destroyed: the exit handler and an engine's end may come after every static is gone.
Covered& covered() {
  static Covered* const instance = new Covered();
  return *instance;
}

void endAtExit() { QENProcessExit::endAll(); }

}  // namespace

namespace QENProcessExit {

void cover(const std::weak_ptr<QENWrapper>& engine) {
  const std::shared_ptr<QENWrapper> live = engine.lock();
  if (!live) return;
  {
    Covered& c = covered();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.engines.emplace_back(live.get(), engine);
  }
  registerHandler();
}

void registerHandler() {
  // A few bytes per start of the SDK; a handler that finds nothing to end does nothing.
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

void endAll() {
  std::vector<std::shared_ptr<QENWrapper>> engines;
  {
    Covered& c = covered();
    std::lock_guard<std::mutex> lock(c.mutex);
    for (const auto& entry : c.engines) {
      if (std::shared_ptr<QENWrapper> live = entry.second.lock()) engines.push_back(live);
    }
  }
  // destroy() forgets each engine; one that refuses (called on its own event thread) stays.
  for (const std::shared_ptr<QENWrapper>& engine : engines) engine->destroy();
}

}  // namespace QENProcessExit
