/*
 * Decides, from one desktop snapshot, which top-level windows make up a shared application and
 * whether another program's window covers one of them. collect walks the windows top first and
 * admits each one that is not ignorable by one of several rules: its handle is shared, it is a
 * menu or dialog of a listed program, it belongs to shared PowerPoint, it is related by owner
 * chain, or its process is shared. It then reverses the list to bottom first, applies the
 * PowerPoint slide-show filter, and drops windows that lie wholly inside a higher listed one.
 * isOverlaid tests a single window against the windows stacked above it. Every function reads only
 * its arguments and the constant tables, so no call order is needed.
 */
#include "AppWindowRules.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace DXQ {
namespace {

// Shadows, input-method and tooltip windows and other helpers that programs put on the screen;
// compared ignoring case.
constexpr const char* kIgnoredClasses[] = {
    "GadgetWindow_10000", "SoPY_Status", "SoPY_Comp", "mscandui21.candidate", "MSCTFIME Composition",
    "mscandui21.shadow", "TextService.ReadingWindow", "TextService.ShadowWindow",
    "TableTextService.IncrementalCandidateWindow", "class_SoPY_Menu", "sysshadow", "shell_traywnd", "button",
    "mso_dropshadow_window_class", "BAIDU_CLASS_IME_87C946A9-47CC-4068-A02B-9381C1F11B24", "SE_AxControl",
    "MSO_BORDEREFFECT_WINDOW_CLASS", "XLUEMenuHostWnd", "Chrome_WidgetWin_0", "VisualStudioGlowWindow",
    "$common_grab_plugin_grabwnd$", "$common_grab_plugin_assistwnd$", "$common_grab_plugin_innergrabwnd$",
    "MozillaDropShadowWindowClass", "SeShadowWnd", "Internet Explorer_Server", "Net UI Tool Window",
    "Net UI Tool Window Layered", "QQPinyinStatusWnd", "OfficeTooltip", "MsoCommandBar",
    "Internet Explorer_Hidden#32774", "tooltips_class32", "touch tooltip window"};
// Programs that keep unrelated windows in one process: only windows tied to a shared window count.
constexpr const char* kMultiWindowProcesses[] = {"winword.exe",  "iexplore.exe", "outlook.exe",
                                                 "explorer.exe", "acrord32.exe", "acrord64.exe",
                                                 "chrome.exe",   "firefox.exe",  "safari.exe"};
// Programs whose menus and dialogs count while a shared process is in front, in this order.
constexpr const char* kMenuProcesses[] = {"iexplore.exe", "winword.exe"};
constexpr const char* kPowerPoint = "powerpnt.exe";
constexpr const char* kSlideShowClass = "screenClass";
constexpr const char* kOverlayClasses[] = {"TaskSwitcherOverlayWnd", "TaskListOverlayWnd"};

// The size check comes first so std::equal never reads past the end of b. Bytes go through
// unsigned char because tolower is undefined for negative values other than EOF, which non-ASCII
// UTF-8 bytes would be.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

template <size_t N>
bool inTableIgnoringCase(const std::string& name, const char* const (&table)[N]) {
  return std::any_of(std::begin(table), std::end(table), [&](const char* entry) { return equalsIgnoringCase(name, entry); });
}

// A positive `by` shrinks every side, for example {0,0,1920,1080} inset by 16 gives
// {16,16,1904,1064}.
RECT inset(const RECT& r, int32_t by) {
  return RECT{.left = r.left + by, .top = r.top + by, .right = r.right - by, .bottom = r.bottom - by};
}

// Empty or inverted rectangles count as 0, so an intersection with no overlap adds nothing. The
// product is taken in 64 bits, for example 200 by 100 gives 20000.
int64_t area(const RECT& r) {
  return r.width() > 0 && r.height() > 0 ? int64_t{r.width()} * r.height() : 0;
}

// Linear search. Returns nullptr when the handle is not in this snapshot.
const WindowSnapshot* find(const DesktopSnapshot& desktop, WindowId handle) {
  for (const WindowSnapshot& w : desktop.windows)
    if (w.handle == handle) return &w;
  return nullptr;
}

}  // namespace

// The checks run in this order. A window whose alpha is unset is never dropped for opacity, while
// alpha 50 is dropped and 51 is kept.
bool AppWindowRules::isIgnorable(const WindowSnapshot& w) {
  if (!w.visible) return true;
  if (inTableIgnoringCase(w.className, kIgnoredClasses)) return true;
  if (w.alpha && *w.alpha < kMinAlpha) return true;
  if (w.className == "iTunes" && w.title.empty()) return true;
  // Helpers that are no application window of their own; a slide show is one whatever it says.
  return w.auxiliary && w.className != kSlideShowClass;
}

bool AppWindowRules::isRelated(const DesktopSnapshot& desktop, const Shared& shared, WindowId window) {
  // Top-level windows have no parent: the window itself, then up to 20 owners.
  if (shared.windows.count(window)) return true;
  // The walk stops at owner 0, at an owner missing from the snapshot, or after kMaxRelationSteps
  // owners, which also ends any ownership cycle.
  const WindowSnapshot* current = find(desktop, window);
  for (int step = 0; current && current->owner != 0 && step < kMaxRelationSteps; ++step) {
    if (shared.windows.count(current->owner)) return true;
    current = find(desktop, current->owner);
  }
  return false;
}

// Example for PP12FrameClass: the title "Microsoft PowerPoint - [Deck.pptx]" yields "[Deck.pptx",
// from the first '[' up to but not including the last ']'. For PPTFrameClass, "Deck - Microsoft
// PowerPoint" misses the first suffix and yields "Deck".
std::string AppWindowRules::presentationText(const WindowSnapshot& w) {
  const std::string& title = w.title;
  if (equalsIgnoringCase(w.className, "PP12FrameClass") && title.find("Microsoft PowerPoint") != std::string::npos) {
    const size_t open = title.find('[');
    const size_t close = title.rfind(']');
    if (open != std::string::npos && close != std::string::npos && close > open) return title.substr(open, close - open);
    return {};
  }
  if (equalsIgnoringCase(w.className, "PPTFrameClass")) {
    for (const char* suffix : {" - PowerPoint", " - Microsoft PowerPoint"}) {
      const size_t at = title.find(suffix);
      if (at != std::string::npos) return title.substr(0, at);
    }
  }
  return {};
}

AppWindowRules::Collected AppWindowRules::collect(const DesktopSnapshot& desktop, const Shared& shared) {
  Collected result;
  // Guards against a handle that appears twice in the snapshot, so each handle is listed at most
  // once.
  std::set<WindowId> listed;
  // Evaluated only when the other menu conditions already hold, because of short-circuiting.
  const auto sharedProcessInFront = [&] {
    const WindowSnapshot* front = find(desktop, desktop.foreground);
    return front && shared.processes.count(front->pid) > 0;
  };
  const bool powerPointShared =
      std::find(shared.executables.begin(), shared.executables.end(), kPowerPoint) != shared.executables.end();
  for (const WindowSnapshot& w : desktop.windows) {
    if (listed.count(w.handle)) continue;
    // Set for any overlay window with a non-default rectangle, whether or not that window is
    // admitted or ignorable.
    if (inTableIgnoringCase(w.className, kOverlayClasses) && !(w.rect == RECT{})) result.taskListOverlay = true;
    bool add = false;
    if (isIgnorable(w)) {
      add = false;
    } else if (shared.windows.count(w.handle)) {
      add = true;
    } else {
      bool decided = false;
      // iexplore.exe is tried before winword.exe. A window is admitted only when its program is
      // shared, it is a menu or dialog, and a shared process owns the foreground window.
      for (const char* menuProcess : kMenuProcesses) {
        const bool shares = std::find(shared.executables.begin(), shared.executables.end(), menuProcess) !=
                            shared.executables.end();
        if (shares && (w.menu || w.dialog) && equalsIgnoringCase(w.executable, menuProcess) && sharedProcessInFront()) {
          add = decided = true;
          break;
        }
      }
      if (!decided) {
        // Exact comparison is enough because executables are lower-cased. Every non-ignorable
        // PowerPoint window joins when PowerPoint is shared anywhere in the list.
        if (w.executable == kPowerPoint && powerPointShared) {
          add = true;
        } else if (inTableIgnoringCase(w.executable, kMultiWindowProcesses)) {
          add = isRelated(desktop, shared, w.handle);
        } else {
          // A pid of 0 means unknown and never matches a shared process.
          add = w.pid != 0 && shared.processes.count(w.pid) > 0;
        }
      }
    }
    if (add) {
      listed.insert(w.handle);
      result.windows.push_back(w.handle);
    }
  }
  // Reversing turns the top-first walk into bottom first, so later entries lie higher in the
  // stacking order.
  std::reverse(result.windows.begin(), result.windows.end());

  // The text comes from the smallest shared handle, which is the first element of the std::set,
  // not necessarily the first one shared.
  if (!shared.executables.empty() && shared.executables.front() == kPowerPoint && !shared.windows.empty()) {
    const WindowSnapshot* first = find(desktop, *shared.windows.begin());
    const std::string text = first ? presentationText(*first) : std::string();
    std::vector<WindowId> kept;
    for (WindowId id : result.windows) {
      const WindowSnapshot* w = find(desktop, id);
      const bool slideShow = !text.empty() && w && equalsIgnoringCase(w->className, kSlideShowClass) &&
                             w->title.find(text) != std::string::npos;
      // Windows that were admitted only by process, menu or PowerPoint membership and are not
      // related are dropped here.
      if (slideShow || isRelated(desktop, shared, id)) kept.push_back(id);
    }
    result.windows = kept;
    // When a slide show is present, only the lowest listed screenClass window is kept.
    if (!text.empty()) {
      for (WindowId id : result.windows) {
        const WindowSnapshot* w = find(desktop, id);
        if (w && equalsIgnoringCase(w->className, kSlideShowClass)) {
          result.windows = {id};
          break;
        }
      }
    }
  }

  // A window wholly inside a higher one (edges may touch) shows nothing of its own.
  for (size_t i = 0; i < result.windows.size();) {
    // Only later, higher entries can cover window i. A window with an unknown rectangle is never
    // removed and never covers another.
    const WindowSnapshot* lower = find(desktop, result.windows[i]);
    bool covered = false;
    for (size_t j = i + 1; lower && lower->rectKnown && j < result.windows.size() && !covered; ++j) {
      const WindowSnapshot* higher = find(desktop, result.windows[j]);
      covered = higher && higher->rectKnown && higher->rect.contains(lower->rect);
    }
    if (covered) {
      // i is not advanced, because the next entry has shifted into position i.
      result.windows.erase(result.windows.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  return result;
}

// Returns false when the window is not in the snapshot or its rectangle is unknown.
bool AppWindowRules::isOverlaid(const DesktopSnapshot& desktop, const std::vector<WindowId>& list, WindowId window) {
  const auto at = std::find_if(desktop.windows.begin(), desktop.windows.end(),
                               [&](const WindowSnapshot& w) { return w.handle == window; });
  if (at == desktop.windows.end() || !at->rectKnown) return false;
  // Example: a maximised window at {0,0,1920,1080} is judged as {16,16,1904,1064}.
  const RECT shared = at->maximized ? inset(at->rect, kMaximizedSharedInset) : at->rect;
  // The windows above it, nearest first.
  for (auto above = std::make_reverse_iterator(at); above != desktop.windows.rend(); ++above) {
    const WindowSnapshot& v = *above;
    // Windows above the target are skipped when they are hidden, minimised, ignorable, of unknown
    // rectangle, in `list`, or owned by this process.
    if (!v.visible || v.iconic || isIgnorable(v) || !v.rectKnown) continue;
    if (std::find(list.begin(), list.end(), v.handle) != list.end()) continue;
    if (v.pid != 0 && v.pid == desktop.ownPid) continue;
    const RECT covering = v.maximized ? inset(v.rect, kMaximizedCoveringInset) : v.rect;
    // Example: a 300 by 100 window (30000) overlapping by 50 by 50 (2500) counts as covering. The
    // same window overlapping by 40 by 50 (2000) does not.
    if (area(covering) > kMinCoveringArea && area(covering.intersection(shared)) > kMinCoveredArea) return true;
  }
  return false;
}

}  // namespace DXQ
