#pragma once

#include <memory>
#include <string>

class AppMessageHandler;

// The host program's call side as the program sees it: the call client, the media socket, the
// media sink and the page bridge, built by the call-side library's one factory entry when the
// page reports its callbacks registered. Keeping it behind this interface keeps the call side's
// libraries (call client, engine, network, control bar and what they load) out of the program's
// start-up.
//
// Threads: the host's main thread. Destruction ends the call client, its engine and the SDK, and
// joins every thread the call side started.
class CallSide {
 public:
  virtual ~CallSide() = default;

  // Builds and wires the call side once: registers its bridges with the router (which delivers
  // the call commands held until then) and starts the call client. A second call does nothing and
  // returns the first result. The result is the call client's init() result (0 when ready).
  virtual int init() = 0;
  // Stops the media socket when the call side was built.
  virtual void destroy() = 0;
};

// What the factory entry builds the call side from.
struct CallSideOptions {
  std::string appFolder;                      // the program's folder, no trailing separator
  std::shared_ptr<AppMessageHandler> router;  // the host's router; the call side registers with it
};

// The call-side library's one exported entry: a new call side (owned by the caller), or null when
// it cannot be built. Never throws.
using CreateCallSideFn = CallSide* (*)(const CallSideOptions& options);
inline constexpr const char* kCreateCallSideEntry = "tlCreateCallSide";
