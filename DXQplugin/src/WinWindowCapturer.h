#pragma once

#include "AppWindowInfo.h"
#include "WindowCapturer.h"
#include "WindowSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace DXQ {

// The window capturer: which top-level windows can be shared, in which order, with their titles
// and icons, and their pictures. It keeps nothing between calls: each call opens its own source
// (its own display connection) and reads the live window list again, so any thread may call it
// (the browser's thread, the sharing bar's thread, the window-sharing thread). Throws nothing:
// every failure is an empty or null result.
class WinWindowCapturer : public WindowCapturer {
 public:
  using SourceFactory = std::function<std::unique_ptr<WindowSource>()>;

  // Window pictures are always this size, whatever the page's sharing size.
  static constexpr int32_t kPictureWidth = 1920;
  static constexpr int32_t kPictureHeight = 1080;
  // Titles are cut to this many characters.
  static constexpr size_t kMaxTitleCharacters = 255;
  // The icon edge (pixels) of a list entry: a small program icon.
  static constexpr int32_t kIconSize = 16;
  // The rank of an executable that is not in the preferred list.
  static constexpr int kOtherRank = 7;

  // Windows of the X11 display.
  WinWindowCapturer();
  // Windows of the sources `factory` makes (one per call).
  explicit WinWindowCapturer(SourceFactory factory);

  // The shareable windows now on the screen, best-ranked first (stable within one rank: upper
  // window first). Windows of this process are never listed. Only a window that may be listed is
  // read whole: of the other windows of a process already listed, only the process.
  std::vector<AppWindowInfo> getTopApps();
  FB::variant listWindows() override;
  // Whether a fresh getTopApps would list exactly that handle text (compared byte for byte).
  // Looks at that window alone, and at the windows above it only for their process: a page may
  // ask for each listed window in turn.
  bool findWindow(const std::string& handle);
  // A kPictureWidth x kPictureHeight preview of the window (what it shows itself, also where
  // other windows cover it); null when it is minimised, gone or of zero size.
  [[nodiscard]] Picture getWindowScreen(const std::string& handle) override;
  // The selected window's picture with the cursor, as getWindowScreen; null also when the
  // selected window is not shown.
  [[nodiscard]] Picture getWindowFrame() override;

  // The rank of an executable name (0 best); kOtherRank for one not in the preferred list.
  static int rankOf(const std::string& exeName);
  // Whether the executable's windows are listed one per window rather than one per process.
  static bool isMultiWindow(const std::string& exeName);
  // Minimised: iconic, or parked at (-32000, -32000).
  static bool isWindowMinimized(const WindowFacts& facts);

 private:
  // Whether the window is one of the listing's candidates: an application window of another
  // process, shown or minimised, not the desktop shell's. The first candidate of a process (top
  // first) stands for it, unless each of its windows counts on its own.
  static bool isCandidate(const WindowFacts& facts, uint64_t ownProcess);
  Picture windowPicture(WindowSource& source, WindowId window, bool withCursor);

  SourceFactory mFactory;
};

}  // namespace DXQ
