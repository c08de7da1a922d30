#pragma once

#include <string>

namespace DXQ {

// What the sharing bar reports to the scripting object that shares. Every call comes on the bar's
// own thread. The bar holds its callback weakly: once the owner's last shared reference is gone,
// no further call reaches it, and a call in progress keeps it alive until it returns.
class SharingEventsCallback {
 public:
  // The user picked a list entry: a monitor name such as "DISPLAY1", or a window handle as
  // decimal text.
  virtual void monitorSelection(std::string key) = 0;
  virtual void stopSharingCallback() = 0;
  virtual void audioMuteCallback() = 0;
  virtual void audioUnMuteCallback() = 0;
  virtual void videoMuteCallback() = 0;
  virtual void videoUnMuteCallback() = 0;
  virtual ~SharingEventsCallback() = default;
};

}  // namespace DXQ
