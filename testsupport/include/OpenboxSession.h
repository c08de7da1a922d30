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
  // Keeps openbox's files in a folder of its own, removed with the session.
  OpenboxSession();
  // Keeps them in `folder`, which the caller owns: for a session in a process that may end
  // without its destructors (a forked child), whose folder the parent then removes.
  explicit OpenboxSession(const std::string& folder);
  ~OpenboxSession();
  OpenboxSession(const OpenboxSession&) = delete;
  OpenboxSession& operator=(const OpenboxSession&) = delete;

  bool running() const { return mRunning; }

 private:
  void start(const std::string& folder);

  std::optional<tltest::TempFolder> mOwnFolder;  // unless the caller gives the folder
  std::optional<tl::platform::ChildProcess> mProcess;
  bool mRunning = false;
};
