#pragma once

#include "CaptureTypes.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace DXQ {

// A top-level window of the display system (an X11 window id).
using WindowId = uint64_t;

// One top-level window as the application rules see it, read at one moment.
struct WindowSnapshot {
  WindowId handle = 0;
  std::string className;      // the class part of WM_CLASS; "" when unreadable
  std::string title;          // "" when it has none or could not be read
  bool titleRead = true;      // false when the title could not be read
  uint64_t pid = 0;           // 0 when unknown
  std::string executable;     // lower-cased file name of the process's executable; "" unreadable
  RECT rect;
  bool rectKnown = true;      // false when the rectangle could not be read
  bool visible = true;        // shown, or minimised
  bool iconic = false;        // minimised: on the screen nowhere
  bool maximized = false;
  WindowId owner = 0;         // the window it is transient for; 0 for none
  std::optional<uint8_t> alpha;  // the top byte of _NET_WM_WINDOW_OPACITY, when set
  bool menu = false;          // a menu (popup, drop-down or torn-off)
  bool dialog = false;        // a dialog
  bool auxiliary = false;     // a tooltip, notification, splash, drag icon, combo list or dock
};

// The desktop at one moment: its windows top first and the window in front. (No monitor shows
// a full-screen system app over windows here, so monitors play no part in the rules.)
struct DesktopSnapshot {
  std::vector<WindowSnapshot> windows;  // top of the stacking order first
  WindowId foreground = 0;
  uint64_t ownPid = 0;                  // this process: its windows never cover a shared one
};

// The rules that make up a shared application from the live windows, and the test of whether a
// shared window is covered by another program. Pure functions over a snapshot: the engine
// takes one snapshot per pass and asks these; nothing here reads the display.
class AppWindowRules {
 public:
  // How far parent and owner chains are followed.
  static constexpr int kMaxRelationSteps = 20;
  // A window more transparent than this never belongs to a picture.
  static constexpr uint8_t kMinAlpha = 51;
  // A window covers a shared one only when it is larger than this (square pixels) ...
  static constexpr int64_t kMinCoveringArea = 20000;
  // ... and overlaps it by more than this.
  static constexpr int64_t kMinCoveredArea = 2000;
  // A maximised shared window is judged by its rectangle shrunk by this on every side ...
  static constexpr int32_t kMaximizedSharedInset = 16;
  // ... and a maximised covering window by this.
  static constexpr int32_t kMaximizedCoveringInset = 8;

  struct Collected {
    std::vector<WindowId> windows;  // bottom first
    bool taskListOverlay = false;   // a task-list overlay window is on the screen
  };
  struct Shared {
    std::set<WindowId> windows;
    std::set<uint64_t> processes;
    std::vector<std::string> executables;  // lower-cased, of the shared processes, the first's first
  };

  // The shared application's windows, bottom first: membership, then the slide-show filter
  // when PowerPoint is shared, then the removal of windows wholly inside a higher one.
  static Collected collect(const DesktopSnapshot& desktop, const Shared& shared);

  static bool isIgnorable(const WindowSnapshot& window);
  static bool isRelated(const DesktopSnapshot& desktop, const Shared& shared, WindowId window);
  // Whether other windows (not in `list`, not ignorable, not ours) cover the window.
  static bool isOverlaid(const DesktopSnapshot& desktop, const std::vector<WindowId>& list, WindowId window);
  // The shown presentation's name in a PowerPoint window title; "" when it shows none.
  static std::string presentationText(const WindowSnapshot& window);
};

}  // namespace DXQ
