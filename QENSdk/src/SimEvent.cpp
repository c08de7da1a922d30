#include "SimEvent.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<const VNTR_QEN_Event*, std::unique_ptr<SimEvent>> live;  // guarded by mutex
};

// Made when the library is loaded, as a library's own statics are, so it outlives whatever its
// user set up after loading it (an exit handler that stops the event thread first).
Registry gRegistry;

Registry& registry() { return gRegistry; }

}  // namespace

VNTR_QEN_Event* SimEvent::create(SimEventData data) {
  auto event = std::make_unique<SimEvent>(std::move(data));
  VNTR_QEN_Event* handle = event.get();
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.live.emplace(handle, std::move(event));
  return handle;
}

bool SimEvent::release(VNTR_QEN_Event* event) {
  std::unique_ptr<SimEvent> doomed;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.live.find(event);
    if (it == r.live.end()) {
      return false;
    }
    doomed = std::move(it->second);
    r.live.erase(it);
  }
  return true;
}

int64_t SimEvent::liveCount() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return static_cast<int64_t>(r.live.size());
}

void SimEvent::GetVideoSize(int32_t* width, int32_t* height) const {
  if (width != nullptr) {
    *width = mData.width;
  }
  if (height != nullptr) {
    *height = mData.height;
  }
}
