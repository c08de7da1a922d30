#pragma once

#include "ChildProcess.h"
#include "TempFolder.h"

#include <optional>
#include <string>

// A window manager (openbox) on the display DISPLAY names, for tests whose windows need EWMH:
// the client list and its stacking order, minimising, activation. Windows keep the position and
// size their program asks for and get no decorations, so a window's pixels are where it says.
// The constructor returns once openbox manages the screen; the destructor ends it.
class OpenboxSession {
 public:
  OpenboxSession();
  ~OpenboxSession();
  OpenboxSession(const OpenboxSession&) = delete;
  OpenboxSession& operator=(const OpenboxSession&) = delete;

  bool running() const { return mRunning; }

 private:
  tltest::TempFolder mFolder;  // holds the configuration file
  std::optional<tl::platform::ChildProcess> mProcess;
  bool mRunning = false;
};
