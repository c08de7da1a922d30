#pragma once

#include "DSMailbox.h"
#include "DSRect.h"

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
  DSWindow();
  ~DSWindow();
  DSWindow(const DSWindow&) = delete;
  DSWindow& operator=(const DSWindow&) = delete;

  // Opens this window's connection; false when there is no display, with a reason code
  // (1: no display named or reachable).
  [[nodiscard]] bool connect(int& errorCode);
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
  // A timer that posts kDSTimer with that id every intervalMs, until the window is destroyed.
  void setTimer(int id, int intervalMs);
  // Blocks until a message is posted to the mailbox, the left button is released over the
  // window, or a timer is due. kDSQuit when the connection to the server is lost.
  DSMessage getMessage(DSMailbox& mailbox);

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};
