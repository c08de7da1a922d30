#pragma once

#include "TLRN_AVC_Event.h"

#include <string>

// Through this the network-reachability code asks the media engine for the SDK's tunnel
// auto-discovery. Implemented by QENWrapper (its second base). Only the two operations; the
// destructor is protected so that nobody deletes an engine through this interface.
class IAutoDiscovery {
 public:
  // 0 when the discovery was started, otherwise the SDK's error number. Does not wait for the
  // outcome, which arrives later as event 36, 37 or 38 on the discovery callback.
  virtual int startAutoDiscovery(const std::string& destAddress, const std::string& destPort) = 0;
  // Registers the callback for events 36 to 38; it runs on the engine event thread.
  virtual void setAutoDiscoveryCallback(AVCEventCallback callback) = 0;

 protected:
  ~IAutoDiscovery() = default;
};
