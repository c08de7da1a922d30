#pragma once

#include "CaptureTypes.h"
#include "SharingBarLayout.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace DXQ {

class ISharingIndicator;

// One sharing bar: its X window with the video, microphone and stop buttons (or the "SHARING"
// label), the list of monitors and windows with its pop-up, the 4-pixel border, and the message
// loop of its thread, which also serves the monitor frame.
//
// Thread: run() is the bar thread's whole body. Every other method except post() and window()
// runs on that thread (other threads reach them through post()). The pictures, graphics context
// and font are made once when the window is made and freed when run() returns.
class SharingBar {
 public:
  struct Setup {
    RECT monitor;             // the bar sits at its top centre
    std::string imageFolder;  // where the eight button pictures are
    bool showFrame = false;
    int frameMonitor = 0;     // the monitor number the frame shows
    std::string comboKey;     // the entry selected at start
  };
  // A list entry: its text and its key (a monitor name or a window handle as decimal text).
  struct Entry {
    std::string text;
    std::string key;
  };
  using EntrySource = std::function<std::vector<Entry>()>;

  // `indicator` must outlive run(). `monitors` and `windows` fill the list, in that order, each
  // time it is filled (on the bar thread). The button states and the callback are the
  // process-wide ones of SharingBarGlobals.
  SharingBar(ISharingIndicator& indicator, EntrySource monitors, EntrySource windows);
  ~SharingBar();
  SharingBar(const SharingBar&) = delete;
  SharingBar& operator=(const SharingBar&) = delete;

  // Any thread: runs `task` on the bar thread; false (dropped) when the bar's loop has ended.
  bool post(std::function<void()> task);
  // Any thread: runs `task` on the bar thread and waits at most `limit` for it to have run
  // (tlx11::LoopQueue::call); false when it was dropped, did not run within the limit (it may
  // still run later), or the caller is the bar thread.
  bool call(std::function<void()> task, std::chrono::milliseconds limit);
  // Any thread but the bar's: waits until the display server shows the bar as run() first makes
  // it (window, list and frame) and as every task posted before this call leaves it, at most
  // `limit`. False when the limit passed first, or the bar ended or never came (no display).
  bool waitUntilShown(std::chrono::milliseconds limit);
  // Any thread: the bar window's id, 0 while it does not exist.
  uint64_t window() const { return mWindow.load(std::memory_order_acquire); }

  // The bar thread: makes the window and serves it until it is closed. False when there is no
  // display (nothing was made).
  bool run(const Setup& setup);

  // Bar thread only.
  void close();
  void move(const RECT& monitor);
  void fillCombo();
  void refreshCombo();
  void selectItemOnCombo(const std::string& key);
  // Redraws the buttons after a state change.
  void repaint();
  std::vector<std::string> comboKeys() const;
  std::optional<std::string> comboSelection() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
  // Published for the stop's log line on another thread; release/acquire so a reader that sees the
  // id also sees the window made.
  std::atomic<uint64_t> mWindow{0};
};

}  // namespace DXQ
