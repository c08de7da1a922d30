#pragma once

#include "DSMailbox.h"
#include "DSRect.h"

#include <functional>
#include <memory>
#include <string>

class DSImage;

// A top-most, undecorated window that shows a premultiplied 32-bit picture with per-pixel alpha,
// on an X connection of its own. Pixels with alpha 0 are left out of the window's shape, so they
// neither hide what lies below nor take clicks, with or without a compositing manager.
//
// Thread: the one thread that runs its loop; only the mailbox is shared with other threads.
class DSWindow {
 public:
  // Handles one message on the window's thread; false ends the loop.
  using WindowProc = std::function<bool(const DSMessage&)>;

  DSWindow();
  ~DSWindow();
  DSWindow(const DSWindow&) = delete;
  DSWindow& operator=(const DSWindow&) = delete;

  // Opens this window's connection and message queue; false with a reason code when it cannot
  // (1: no display named or reachable, 2: no descriptor for the message queue).
  [[nodiscard]] bool connect(int& errorCode);
  // Where other threads post this window's messages; null until connect() succeeds.
  std::shared_ptr<DSMailbox> mailbox() const;
  // Creates the unmapped window over rect, with that class and title. clickThrough: the window
  // takes no input at all. A zero-sized rect gives a window that is never mapped.
  [[nodiscard]] bool create(const std::string& className, const std::string& title, const DSRect& rect,
                            bool clickThrough);
  bool exists() const;
  // Moves the window to (x, y) of the root, sizes it to the picture and shows the picture.
  void update(const DSImage& picture, int x, int y);
  // Maps the window above every other one.
  void show();
  void raise();
  void destroy();
  // A timer that hands kDSTimer with that id to the loop every intervalMs, until the window is
  // destroyed.
  void setTimer(int id, int intervalMs);
  // Serves the window until `windowProc` returns false or the connection to the server is lost:
  // hands it, one at a time, each message posted to the mailbox, each release of the left button
  // over the window (kDSLButtonUp) and each due timer (kDSTimer), posted messages first.
  void run(const WindowProc& windowProc);

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};
