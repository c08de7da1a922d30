#include "XConnection.h"

#include <mutex>
#include <unordered_map>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace tlx11 {
namespace {

// The connections opened here and the handlers that were installed before ours. Never destroyed:
// Xlib may call the handlers while the process ends.
struct Registry {
  std::mutex mutex;
  std::unordered_map<Display*, Policy> connections;  // guarded by mutex
  XErrorHandler previousError = nullptr;             // guarded by mutex
  XIOErrorHandler previousIOError = nullptr;         // guarded by mutex
  bool installed = false;                            // guarded by mutex
};

Registry& registry() {
  static Registry* instance = [] {
    auto* made = new Registry;
#ifdef __SANITIZE_ADDRESS__
    // Kept on purpose, past the library's unload (see above).
    __lsan_ignore_object(made);
#endif
    return made;
  }();
  return *instance;
}

bool isOurs(Display* display, Policy* policy) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto found = r.connections.find(display);
  if (found == r.connections.end()) return false;
  if (policy != nullptr) *policy = found->second;
  return true;
}

int onError(Display* display, XErrorEvent* error) {
  Policy policy;
  XErrorHandler previous = nullptr;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto found = r.connections.find(display);
    if (found != r.connections.end()) {
      policy = found->second;
    } else {
      previous = r.previousError;
    }
  }
  if (previous != nullptr) return previous(display, error);
  if (policy.reportError != nullptr) policy.reportError(display, *error);
  return 0;
}

// Xlib calls this first when a connection breaks, then the connection's exit handler; ours set
// the connections that survive the loss.
int onIOError(Display* display) {
  if (isOurs(display, nullptr)) return 0;
  XIOErrorHandler previous = nullptr;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    previous = r.previousIOError;
  }
  return previous != nullptr ? previous(display) : 0;
}

void onConnectionLost(Display* display, void*) {
  Policy policy;
  if (!isOurs(display, &policy)) return;
  if (policy.lost != nullptr) *policy.lost = true;
  if (policy.reportLoss != nullptr) policy.reportLoss(display);
}

void install() {
  XInitThreads();
  Registry& r = registry();
  // Held while installing, so a handler that runs meanwhile finds the previous ones recorded.
  std::lock_guard<std::mutex> lock(r.mutex);
  r.previousError = XSetErrorHandler(&onError);
  r.previousIOError = XSetIOErrorHandler(&onIOError);
  r.installed = true;
}

// When the library that holds this code is unloaded, our handlers must not stay installed; a
// handler installed after ours keeps ours as its previous one, and then ours stays.
struct Uninstall {
  ~Uninstall() {
    Registry& r = registry();
    XErrorHandler previousError = nullptr;
    XIOErrorHandler previousIOError = nullptr;
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      if (!r.installed) return;
      previousError = r.previousError;
      previousIOError = r.previousIOError;
    }
    const XErrorHandler current = XSetErrorHandler(previousError);
    if (current != &onError) XSetErrorHandler(current);
    const XIOErrorHandler currentIO = XSetIOErrorHandler(previousIOError);
    if (currentIO != &onIOError) XSetIOErrorHandler(currentIO);
  }
} uninstall;

}  // namespace

int closeConnection(Display* display) {
  if (display == nullptr) return 0;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.connections.erase(display);
  }
  return XCloseDisplay(display);
}

Connection connect(const Policy& policy) {
  static std::once_flag once;
  std::call_once(once, &install);
  Connection display(XOpenDisplay(nullptr), &closeConnection);
  if (!display) return display;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.connections[display.get()] = policy;
  }
  if (policy.reportLoss != nullptr || policy.lost != nullptr) {
    XSetIOErrorExitHandler(display.get(), &onConnectionLost, nullptr);
  }
  return display;
}

}  // namespace tlx11
