#include "WinWindowCapturer.h"

#include "DXQPlatform.h"
#include "FrameTools.h"
#include "PictureEncoding.h"
#include "TLUtility.h"
#include "WQFLog.h"

#include <FreeImage.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <set>

namespace DXQ {
namespace {

// Programs whose every window is offered on its own (documents, browser windows); any other
// program is offered once, by its upper window.
constexpr const char* kMultiWindowExecutables[] = {"powerpnt.exe", "winword.exe",  "outlook.exe",
                                                   "iexplore.exe", "AcroRd32.exe", "AcroRd64.exe",
                                                   "chrome.exe",   "firefox.exe",  "safari.exe"};
// The order in which applications are offered; the position is the rank.
constexpr const char* kPreferredExecutables[] = {"powerpnt.exe", "winword.exe",  "excel.exe",   "outlook.exe",
                                                 "AcroRd32.exe", "AcroRd64.exe", "iexplore.exe"};
// The desktop shell's windows are never offered.
constexpr const char* kShellExecutable = "explorer.exe";
// Log lines carry titles cut to this many bytes.
constexpr size_t kMaxLoggedTitleBytes = 255;
// A minimised window parks here on some systems.
constexpr int32_t kMinimizedPosition = -32000;

struct SelectedWindow {
  std::mutex mutex;
  std::string handle;  // guarded by mutex
};

SelectedWindow& selectedWindow() {
  static SelectedWindow instance;
  return instance;
}

bool equalsIgnoringCase(const std::string& a, const char* b) {
  const std::string other(b);
  return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A title as the page may receive it: valid UTF-8 without NUL characters (which would end the
// text in some of the page's hands). Clients write any bytes into their window names: whatever is
// not a valid character becomes U+FFFD.
std::string pageText(const std::string& title) {
  std::string text = TLUtility::toValidUtf8(title);
  static const std::string kReplacement = "\xEF\xBF\xBD";
  for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + kReplacement.size())) {
    text.replace(at, 1, kReplacement);
  }
  return text;
}

// At most `characters` UTF-8 characters, never split inside one.
std::string cutCharacters(const std::string& text, size_t characters) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == characters) return text.substr(0, i);
  }
  return text;
}

// At most `bytes` bytes, never split inside a UTF-8 character.
std::string cutBytes(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// "data:image/png;base64,..." of the icon; "" when it cannot be encoded.
std::string iconDataAddress(const IconImage& icon) {
  Picture picture(FreeImage_Allocate(icon.width, icon.height, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                     FI_RGBA_BLUE_MASK));
  if (!picture) return {};
  for (int32_t y = 0; y < icon.height; ++y) {
    BYTE* out = FreeImage_GetScanLine(picture.get(), icon.height - 1 - y);
    for (int32_t x = 0; x < icon.width; ++x, out += 4) {
      const uint32_t argb = icon.argb[static_cast<size_t>(y) * icon.width + x];
      out[FI_RGBA_BLUE] = static_cast<BYTE>(argb & 0xFF);
      out[FI_RGBA_GREEN] = static_cast<BYTE>((argb >> 8) & 0xFF);
      out[FI_RGBA_RED] = static_cast<BYTE>((argb >> 16) & 0xFF);
      out[FI_RGBA_ALPHA] = static_cast<BYTE>(argb >> 24);
    }
  }
  std::unique_ptr<FIMEMORY, decltype(&FreeImage_CloseMemory)> stream(FreeImage_OpenMemory(), &FreeImage_CloseMemory);
  if (!stream || !FreeImage_SaveToMemory(FIF_PNG, picture.get(), stream.get(), PNG_DEFAULT)) return {};
  BYTE* data = nullptr;
  DWORD size = 0;
  if (!FreeImage_AcquireMemory(stream.get(), &data, &size) || size == 0) return {};
  return "data:image/png;base64," + base64Encode(data, size);
}

// A window's handle as the page sees it: its id in signed 32-bit decimal.
std::string handleText(WindowId window) { return std::to_string(static_cast<int32_t>(window)); }

}  // namespace

uint64_t WindowCapturer::windowOfHandle(const std::string& handle) {
  // Read back through the list's own writing: whatever reads as another text is no handle.
  const WindowId window = static_cast<uint32_t>(std::strtoll(handle.c_str(), nullptr, 10));
  return handleText(window) == handle ? window : 0;
}

void WindowCapturer::setSelectedWindow(const std::string& handle) {
  std::lock_guard<std::mutex> lock(selectedWindow().mutex);
  selectedWindow().handle = handle;
}

std::string WindowCapturer::getSelectedWindow() {
  std::lock_guard<std::mutex> lock(selectedWindow().mutex);
  return selectedWindow().handle;
}

WinWindowCapturer::WinWindowCapturer() : WinWindowCapturer(&makeX11WindowSource) {}

WinWindowCapturer::WinWindowCapturer(SourceFactory factory) : mFactory(std::move(factory)) {}

int WinWindowCapturer::rankOf(const std::string& exeName) {
  int rank = 0;
  for (const char* preferred : kPreferredExecutables) {
    if (equalsIgnoringCase(exeName, preferred)) return rank;
    ++rank;
  }
  return kOtherRank;
}

bool WinWindowCapturer::isMultiWindow(const std::string& exeName) {
  return !exeName.empty() && std::any_of(std::begin(kMultiWindowExecutables), std::end(kMultiWindowExecutables),
                                         [&](const char* name) { return equalsIgnoringCase(exeName, name); });
}

bool WinWindowCapturer::isWindowMinimized(const WindowFacts& facts) {
  return facts.iconic || (facts.rect.left == kMinimizedPosition && facts.rect.top == kMinimizedPosition);
}

bool WinWindowCapturer::isCandidate(const WindowFacts& facts, uint64_t ownProcess) {
  if (facts.pid != 0 && facts.pid == ownProcess) return false;
  bool application = !facts.owned;
  if (facts.toolWindow) application = false;
  if (facts.appWindow) application = true;
  const bool visible = facts.viewable || facts.iconic;
  return application && visible && !equalsIgnoringCase(baseName(facts.executable), kShellExecutable);
}

std::vector<AppWindowInfo> WinWindowCapturer::getTopApps() {
  std::vector<AppWindowInfo> preferred;
  std::vector<AppWindowInfo> other;
  std::unique_ptr<WindowSource> source = mFactory();
  if (!source) return preferred;
  const uint64_t ownProcess = platform::currentProcessId();
  std::set<uint64_t> listedProcesses;
  // Listed processes whose windows do not each count on their own: a further window of one of
  // them is known to be left out from its process alone, without reading the window whole.
  std::set<uint64_t> doneProcesses;
  for (const WindowId window : source->windowsTopFirst()) {
    const uint64_t process = source->processOf(window);
    if (process != 0 && (process == ownProcess || doneProcesses.count(process) != 0)) continue;
    const std::optional<WindowFacts> facts = source->describe(window);
    if (!facts || !isCandidate(*facts, ownProcess)) continue;  // closed during the walk, or no candidate
    const std::string exeName = baseName(facts->executable);
    const bool multiWindow = isMultiWindow(exeName);
    // Recorded before the title test: a process whose upper window has no title offers none
    // of its windows, unless each of its windows counts on its own. Windows of an unknown
    // process are each taken as their own process.
    const bool isNew = facts->pid == 0 || listedProcesses.insert(facts->pid).second;
    if (facts->pid != 0 && !multiWindow) doneProcesses.insert(facts->pid);
    if (!isNew && !multiWindow) continue;
    const std::string title = cutCharacters(pageText(facts->title), kMaxTitleCharacters);
    if (title.empty()) continue;
    AppWindowInfo info;
    info.handle = handleText(window);
    info.title = title;
    info.exeName = exeName;
    DXQ_LOG("info", " Winwindow capture ", "DXQ::WinWindowCapturer::getTopApps",
            " Trying to get application icon " + cutBytes(title, kMaxLoggedTitleBytes));
    if (const std::optional<IconImage> icon = source->icon(window, kIconSize)) info.icon = iconDataAddress(*icon);
    (rankOf(exeName) < kOtherRank ? preferred : other).push_back(std::move(info));
  }
  preferred.insert(preferred.end(), std::make_move_iterator(other.begin()), std::make_move_iterator(other.end()));
  std::stable_sort(preferred.begin(), preferred.end(), [](const AppWindowInfo& a, const AppWindowInfo& b) {
    return rankOf(a.exeName) < rankOf(b.exeName);
  });
  return preferred;
}

FB::variant WinWindowCapturer::listWindows() {
  FB::VariantList list;
  for (const AppWindowInfo& info : getTopApps()) {
    list.emplace_back(FB::VariantMap{{"handle", info.handle}, {"title", info.title}, {"icon", info.icon}});
  }
  return list;
}

bool WinWindowCapturer::findWindow(const std::string& handle) {
  const WindowId window = windowOfHandle(handle);
  if (window == 0) return false;
  std::unique_ptr<WindowSource> source = mFactory();
  if (!source) return false;
  const std::vector<WindowId> stack = source->windowsTopFirst();
  const auto place = std::find(stack.begin(), stack.end(), window);
  if (place == stack.end()) return false;
  const uint64_t ownProcess = platform::currentProcessId();
  const std::optional<WindowFacts> facts = source->describe(window);
  if (!facts || !isCandidate(*facts, ownProcess) || facts->title.empty()) return false;
  if (facts->pid == 0 || isMultiWindow(baseName(facts->executable))) return true;
  // Listed only as its process's upper candidate.
  for (auto above = stack.begin(); above != place; ++above) {
    if (source->processOf(*above) != facts->pid) continue;
    const std::optional<WindowFacts> upper = source->describe(*above);
    if (upper && upper->pid == facts->pid && isCandidate(*upper, ownProcess)) return false;
  }
  return true;
}

Picture WinWindowCapturer::getWindowScreen(const std::string& handle) {
  std::unique_ptr<WindowSource> source = mFactory();
  if (!source) return nullptr;
  const WindowId window = windowOfHandle(handle);
  const std::optional<WindowFacts> facts = source->describe(window);
  if (!facts || isWindowMinimized(*facts)) return nullptr;
  if (facts->rect.width() <= 0 || facts->rect.height() <= 0) return nullptr;
  DXQ_LOG("info", "WINCAP", "DXQ::WinWindowCapturer::getWindowScreen",
          "  getting window preview " + handle);
  return windowPicture(*source, window, false);
}

Picture WinWindowCapturer::getWindowFrame() {
  std::unique_ptr<WindowSource> source = mFactory();
  if (!source) return nullptr;
  const WindowId window = windowOfHandle(getSelectedWindow());
  const std::optional<WindowFacts> facts = window == 0 ? std::nullopt : source->describe(window);
  if (facts && isWindowMinimized(*facts)) return nullptr;
  if (!facts || !facts->viewable) {
    DXQ_LOG("info", "WINCAP", "DXQ::WinWindowCapturer::getWindowFrame", " window  does't exists may have closed");
    return nullptr;
  }
  return windowPicture(*source, window, true);
}

Picture WinWindowCapturer::windowPicture(WindowSource& source, WindowId window, bool withCursor) {
  CaptureFrame frame;
  const bool painted = source.windowPixels(window, frame);
  if (!withCursor) {
    DXQ_LOG("info", "WINCAP", "DXQ::WinWindowCapturer::getWindowScreen",
            "  PrintWindow greturned for preview " + std::to_string(painted ? 1 : 0));
  }
  if (!painted || frame.width <= 0 || frame.height <= 0) return nullptr;
  if (withCursor) {
    const std::optional<WindowFacts> facts = source.describe(window);
    const std::optional<CursorImage> cursor = source.cursor();
    if (facts && cursor) drawCursor(frame.view(), *cursor, cursor->x - facts->rect.left, cursor->y - facts->rect.top);
  }
  return scalePicture(frameToPicture(frame.view()), kPictureWidth, kPictureHeight);
}

}  // namespace DXQ
