#pragma once

#include <string>

namespace DXQ {

// What the capture engine in application mode tells its user (the content-sharing scripting
// object). Every call is made while the engine holds its lock, so an implementation must not
// call back into the engine nor wait for the thread that captures.
class IListener {
 public:
  virtual ~IListener() = default;
  // The shared application has no window left. On the capturing thread, during a Capture; at
  // most once per engine.
  virtual void AppShareAllWindowClosed() = 0;
  // True when every window of the application is minimised or covered, false when one shows
  // again; only on a change. On the capturing thread, during a Capture.
  virtual void AppShareWindowOverlaidStatusChanged(bool hidden) = 0;
  // The shared window now lies on the monitor with that device name (the monitor's RandR name,
  // which WinDesktopCapturer::getScreenOfDevice turns into "DISPLAYn"); only on a change, and
  // once soon after the first Capture. On the engine's indicator thread.
  virtual void AppShareWindowDesktopSharingBarMoved(const std::string& monitorName) = 0;
};

}  // namespace DXQ
