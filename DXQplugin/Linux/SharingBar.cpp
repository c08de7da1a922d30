/*
 * Implements the sharing bar as an override-redirect X window drawn with core Xlib calls on its
 * own thread. run() opens a tlx11::EventLoop on the Impl's shared queue; it creates the window,
 * graphics context, font and pictures, fills the list, creates and shows the indicator frame, and
 * maps and paints the bar. It then signals markSetUp so waitUntilShown can proceed, and serves
 * events until close() quits the loop. Events reach Impl::onEvent, which dispatches them to the
 * bar or the pop-up list; clicks toggle the process-wide state of SharingBarGlobals and report
 * through its callback. Other threads reach the bar only through post, call and waitUntilShown,
 * which queue work on that loop.
 */
#include "SharingBar.h"

#include "DSImage.h"
#include "EventLoop.h"
#include "ISharingIndicator.h"
#include "SharingBarGlobals.h"
#include "SharingEventsCallback.h"
#include "WQFLog.h"
#include "XPixelLayout.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <sstream>

namespace DXQ {
namespace {
namespace L = SharingBarLayout;

constexpr const char* kBarClass = "DXQSharingBar";
constexpr const char* kLabelText = "SHARING";
constexpr const char* kFontName = "fixed";

// Hex digits with no prefix: window 0x3a00007 gives "3a00007".
std::string handleText(uint64_t window) {
  std::ostringstream text;
  text << std::hex << window;
  return text.str();
}

// The thread's shared callback for the length of one call, or nothing once its owner is gone.
void callBack(const std::function<void(SharingEventsCallback&)>& call) {
  if (std::shared_ptr<SharingEventsCallback> callback = SharingBarGlobals::instance().callback()) call(*callback);
}
}  // namespace

struct SharingBar::Impl {
  ISharingIndicator& indicator;
  EntrySource monitors;
  EntrySource windows;
  // Exists from construction, so other threads can hold it before run() opens the loop on it.
  std::shared_ptr<tlx11::LoopQueue> queue = std::make_shared<tlx11::LoopQueue>();

  // Set once run() has queued its own first requests (the frame's show) or has given up: a task
  // posted after that runs after them.
  std::mutex setUpMutex;
  std::condition_variable setUpCondition;
  // Never reset to false, so once set up, a bar stays set up for every later waiter.
  bool setUp = false;  // guarded by setUpMutex

  // Bar thread only, from here on.
  tlx11::EventLoop* loop = nullptr;
  Display* display = nullptr;
  ::Window bar = 0;
  ::Window popup = 0;
  // Converts 0xRRGGBB colours to the default visual's pixel values; made in run() once the visual
  // is known, so pixel() must not be called before.
  std::unique_ptr<XPixelLayout> layout;
  GC gc = nullptr;
  XFontStruct* font = nullptr;
  // A zero slot means no picture loaded; drawButton then leaves that button as plain background.
  std::array<Pixmap, L::kImageCount> pictures{};
  std::array<std::pair<int, int>, L::kImageCount> pictureSizes{};
  std::vector<Entry> entries;
  // An index into entries; every refill resets it, because indices change.
  std::optional<size_t> selection;
  int pressed = 0;  // the control the pointer went down on; 0 for none

  Impl(ISharingIndicator& i, EntrySource m, EntrySource w)
      : indicator(i), monitors(std::move(m)), windows(std::move(w)) {}

  // Notifies after releasing the lock, so woken waiters do not block on the mutex.
  void markSetUp() {
    {
      std::lock_guard<std::mutex> lock(setUpMutex);
      setUp = true;
    }
    setUpCondition.notify_all();
  }

  unsigned long pixel(uint32_t rgb) const { return layout->pixel(rgb); }

  // Each picture is converted once into the visual's pixel format and uploaded into a server-side
  // pixmap; later drawing is a copy made on the server. A file that fails to load or describe
  // leaves its slot 0.
  void loadPictures(const std::string& folder) {
    for (size_t i = 0; i < L::kImageCount; ++i) {
      const std::string path = (boost::filesystem::path(folder) / L::kImageFiles[i]).string();
      DSImage image = DSImage::load(path);
      if (image.empty()) continue;  // that button is drawn without a picture
      std::vector<uint32_t> words(image.pixels().size());
      for (size_t p = 0; p < words.size(); ++p) words[p] = static_cast<uint32_t>(pixel(image.pixels()[p]));
      XImage described{};
      // `described` points into `words`, which stays alive until XPutImage below has used it.
      if (!layout->describe(words, image.width(), image.height(), described)) continue;
      pictures[i] = XCreatePixmap(display, bar, static_cast<unsigned>(image.width()),
                                  static_cast<unsigned>(image.height()), static_cast<unsigned>(layout->depth()));
      XPutImage(display, pictures[i], gc, &described, 0, 0, 0, 0, static_cast<unsigned>(image.width()),
                static_cast<unsigned>(image.height()));
      pictureSizes[i] = {image.width(), image.height()};
    }
  }

  // Zeroes each handle after freeing it, so a second call frees nothing; without a display there
  // is nothing to free.
  void freeResources() {
    if (!display) return;
    for (Pixmap& picture : pictures) {
      if (picture != 0) XFreePixmap(display, picture);
      picture = 0;
    }
    if (font) XFreeFont(display, font);
    font = nullptr;
    if (gc) XFreeGC(display, gc);
    gc = nullptr;
  }

  void fill(Drawable target, const RECT& r, uint32_t rgb) {
    XSetForeground(display, gc, pixel(rgb));
    XFillRectangle(display, target, gc, r.left, r.top, static_cast<unsigned>(r.width()),
                   static_cast<unsigned>(r.height()));
  }

  // Text in `area`, vertically centred, on a background of `background`.
  void text(Drawable target, const RECT& area, const std::string& value, uint32_t background) {
    if (!font || value.empty()) return;
    // Centres the ascent+descent box: with height 20, ascent 11 and descent 2 the baseline is
    // top+14, so glyphs span top+3 to top+16.
    const int baseline = area.top + (area.height() + font->ascent - font->descent) / 2;
    XSetForeground(display, gc, pixel(L::kTextColour));
    XSetBackground(display, gc, pixel(background));
    XRectangle clip{static_cast<short>(area.left), static_cast<short>(area.top),
                    static_cast<unsigned short>(area.width()), static_cast<unsigned short>(area.height())};
    // Clips long entries to the area; the clip mask is removed after drawing so later fills are
    // not clipped.
    XSetClipRectangles(display, gc, 0, 0, &clip, 1, Unsorted);
    // The image string also fills each character cell with the background colour.
    XDrawImageString(display, target, gc, area.left + 4, baseline, value.data(), static_cast<int>(value.size()));
    XSetClipMask(display, gc, 0);
  }

  void drawButton(int id, const RECT& r, bool exposed) {
    if (exposed) {
      DXQ_LOG("info", "sharing bar", "refreshButtonImages", " refresh  button images  called ");
    } else {
      DXQ_LOG("info", "sharing bar", "DXQ::WinDesktopCapturer::drawButtons", " Draw buttons called ");
    }
    // The picture depends on the button, the shared state and whether the pointer went down on
    // this button.
    const L::Image image = L::buttonImage(id, SharingBarGlobals::instance().state(), pressed == id);
    fill(bar, r, L::kBackground);
    if (image == L::Image::NoPicture) return;
    const size_t index = static_cast<size_t>(image);
    if (pictures[index] == 0) return;
    const auto [w, h] = pictureSizes[index];
    // Copies the smaller of picture and rectangle, anchored at the rectangle's top-left.
    XCopyArea(display, pictures[index], bar, gc, 0, 0, static_cast<unsigned>(std::min(w, r.width())),
              static_cast<unsigned>(std::min(h, r.height())), r.left, r.top);
  }

  // `exposed`: the server asks for the window's pixels again, rather than a state change.
  void paint(bool exposed = false) {
    // Before the window exists or after close(), there is nothing to draw on.
    if (bar == 0) return;
    const RECT all{.left = 0, .top = 0, .right = L::kWidth, .bottom = L::kHeight};
    // Fills the whole window with the border colour, then the inner area, leaving a kBorderWidth
    // frame.
    fill(bar, all, L::kBorderColour);
    const int k = L::kBorderWidth;
    fill(bar, RECT{.left = k, .top = k, .right = L::kWidth - k, .bottom = L::kHeight - k}, L::kBackground);
    if (SharingBarGlobals::instance().state().avCall) {
      drawButton(L::kVideoButton, L::kVideoRect, exposed);
      drawButton(L::kMicrophoneButton, L::kMicrophoneRect, exposed);
    } else {
      // The label's brush behind black text cells, as the label is coloured.
      fill(bar, L::kLabelRect, L::kLabelBrush);
      if (font) {
        XSetForeground(display, gc, pixel(L::kTextColour));
        XSetBackground(display, gc, pixel(L::kBackground));
        // The baseline sits at the label's bottom minus the descent, so descenders stay inside the
        // label.
        XDrawImageString(display, bar, gc, L::kLabelRect.left, L::kLabelRect.bottom - font->descent, kLabelText,
                         static_cast<int>(std::char_traits<char>::length(kLabelText)));
      }
    }
    drawButton(L::kStopButton, L::kStopRect, exposed);
    fill(bar, L::kComboRect, L::kComboColour);
    // With no selection, text() returns early and the list box is left empty.
    text(bar, L::kComboRect, selection ? entries[*selection].text : std::string(), L::kComboColour);
    XFlush(display);
  }

  int controlAt(int x, int y) const {
    const L::State state = SharingBarGlobals::instance().state();
    // The video button takes no presses while video is disabled, but the microphone does; 0 means
    // no control was hit.
    if (state.avCall && !state.videoDisabled && L::kVideoRect.contains(x, y)) return L::kVideoButton;
    if (state.avCall && L::kMicrophoneRect.contains(x, y)) return L::kMicrophoneButton;
    if (L::kStopRect.contains(x, y)) return L::kStopButton;
    return 0;
  }

  // The loop's events, to the window they are for.
  void onEvent(const XEvent& event) {
    if (bar != 0 && event.xany.window == bar) {
      onBarEvent(event);
    } else if (popup != 0 && event.xany.window == popup) {
      onPopupEvent(event);
    }
  }

  void onBarEvent(const XEvent& event) {
    switch (event.type) {
      case Expose:
        // Only the last Expose of a series repaints, so a burst of exposures costs one paint.
        if (event.xexpose.count == 0) paint(true);
        break;
      case ButtonPress:
        if (event.xbutton.button != Button1) break;
        if (L::kComboRect.contains(event.xbutton.x, event.xbutton.y)) {
          // Clicks on the list box toggle the pop-up and never set `pressed`.
          popup != 0 ? closePopup() : openPopup();
          break;
        }
        // Any other press closes an open list first.
        closePopup();
        pressed = controlAt(event.xbutton.x, event.xbutton.y);
        if (pressed != 0) paint();
        break;
      case ButtonRelease: {
        // A release with no matching press on a control is ignored.
        if (event.xbutton.button != Button1 || pressed == 0) break;
        const int down = pressed;
        pressed = 0;
        paint();
        // Counts as a click only when released over the control it went down on: press on stop,
        // drag off, release, and nothing happens. The pressed look is cleared before the callback
        // runs.
        if (controlAt(event.xbutton.x, event.xbutton.y) == down) clicked(down);
        break;
      }
      default:
        break;
    }
  }

  void clicked(int id) {
    switch (id) {
      case L::kStopButton:
        callBack([](SharingEventsCallback& c) { c.stopSharingCallback(); });
        break;
      case L::kVideoButton: {
        // toggleVideo returns the new state: true reports unmute, false reports mute.
        const bool on = SharingBarGlobals::instance().toggleVideo();
        paint();
        callBack([on](SharingEventsCallback& c) { on ? c.videoUnMuteCallback() : c.videoMuteCallback(); });
        break;
      }
      case L::kMicrophoneButton: {
        const bool on = SharingBarGlobals::instance().toggleAudio();
        paint();
        callBack([on](SharingEventsCallback& c) { on ? c.audioUnMuteCallback() : c.audioMuteCallback(); });
        break;
      }
      default:
        break;
    }
  }

  // Bar position plus the list box offset places the pop-up directly below the box; its height is
  // one row per entry, capped by the drop height less the box height.
  RECT popupRect() const {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, bar, &attributes);
    const int32_t rows = static_cast<int32_t>(entries.size());
    const int32_t height =
        std::min(rows * L::kComboItemHeight, L::kComboDropHeight - L::kComboRect.height());
    const int32_t left = attributes.x + L::kComboRect.left;
    const int32_t top = attributes.y + L::kComboRect.bottom;
    return RECT{.left = left, .top = top, .right = left + L::kComboRect.width(), .bottom = top + height};
  }

  void openPopup() {
    if (entries.empty() || popup != 0) return;
    const RECT r = popupRect();
    XSetWindowAttributes attributes{};
    // A child of the root, not of the bar, so it can extend below the bar; override-redirect keeps
    // the window manager from placing or decorating it.
    attributes.override_redirect = True;
    attributes.background_pixel = pixel(L::kComboColour);
    // onEvent recognises the pop-up's events by comparing the window id with `popup`.
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask;
    popup = XCreateWindow(display, DefaultRootWindow(display), r.left, r.top, static_cast<unsigned>(r.width()),
                          static_cast<unsigned>(r.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XStoreName(display, popup, "DXQSharingBarList");
    XMapRaised(display, popup);
    XFlush(display);
  }

  void closePopup() {
    if (popup == 0) return;
    XDestroyWindow(display, popup);
    popup = 0;
    XFlush(display);
  }

  void paintPopup() {
    for (size_t i = 0; i < entries.size(); ++i) {
      const int32_t top = static_cast<int32_t>(i) * L::kComboItemHeight;
      const RECT row{.left = 0, .top = top, .right = L::kComboRect.width(), .bottom = top + L::kComboItemHeight};
      // The selected row is drawn on the border colour.
      const uint32_t background = selection == i ? L::kBorderColour : L::kComboColour;
      fill(popup, row, background);
      text(popup, row, entries[i].text, background);
    }
    XFlush(display);
  }

  void onPopupEvent(const XEvent& event) {
    if (event.type == Expose && event.xexpose.count == 0) paintPopup();
    // After an Expose, this returns because the event is not a release.
    if (event.type != ButtonRelease || event.xbutton.button != Button1) return;
    // Rows are kComboItemHeight tall: with rows 20 pixels high, y = 45 gives row 2.
    const int row = event.xbutton.y / L::kComboItemHeight;
    closePopup();
    // A release above or below the rows closes the list without changing the selection.
    if (row < 0 || static_cast<size_t>(row) >= entries.size()) return;
    selection = static_cast<size_t>(row);
    paint();
    // A copy, so the callback keeps a valid key even if the list is refilled meanwhile.
    const std::string key = entries[*selection].key;
    DXQ_LOG("info", "sharing bar", "DXQ::WinDesktopCapturer::desktopSharingWndProc", " CB_GETITEMDATA " + key);
    callBack([key](SharingEventsCallback& c) { c.monitorSelection(key); });
  }
};

SharingBar::SharingBar(ISharingIndicator& indicator, EntrySource monitors, EntrySource windows)
    : mImpl(std::make_unique<Impl>(indicator, std::move(monitors), std::move(windows))) {}

SharingBar::~SharingBar() = default;

bool SharingBar::post(std::function<void()> task) { return mImpl->queue->post(std::move(task)); }

// Wraps the task to return a value, so the optional that call returns tells whether it ran within
// the limit.
bool SharingBar::call(std::function<void()> task, std::chrono::milliseconds limit) {
  return mImpl->queue
      ->call<bool>(
          [task = std::move(task)] {
            task();
            return true;
          },
          limit)
      .has_value();
}

bool SharingBar::waitUntilShown(std::chrono::milliseconds limit) {
  Impl& d = *mImpl;
  // One deadline covers both waits, so the total never exceeds `limit`.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  {
    std::unique_lock<std::mutex> lock(d.setUpMutex);
    // The predicate guards against spurious wake-ups; false only when the deadline passes with
    // setUp still unset.
    if (!d.setUpCondition.wait_until(lock, deadline, [&d] { return d.setUp; })) return false;
  }
  // May be negative when the first wait used up the time; it is clamped to zero below.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Run after everything queued before it, on the bar's own connection: the round trip returns
  // once the server has drawn all that the bar sent, so another connection's picture shows it.
  return d.queue
      ->call<bool>(
          [&d] {
            XSync(d.display, False);
            return true;
          },
          std::max(left, std::chrono::milliseconds(0)))
      .has_value();
}

bool SharingBar::run(const Setup& setup) {
  Impl& d = *mImpl;
  DXQ_LOG("info", "sharingbar", "DXQ::WinDesktopCapturer::createSharingBar", "inside  sharing bar thread");
  // The loop lives on this stack frame, so d.loop is cleared before returning.
  tlx11::EventLoop loop(d.queue);
  if (!loop.open()) {
    // No display: there is no window class to register and nothing to show. The loop's end
    // refuses the waiters' round trips.
    DXQ_LOG("error", "DSControl", "DXQ::WinDesktopCapturer::createSharingBar",
            "Error creating the class for DSControl UI, error = 1");
    // Waiters are released on failure too, instead of waiting out their limit.
    d.markSetUp();
    return false;
  }
  d.loop = &loop;
  d.display = loop.display();
  Display* display = d.display;
  const int screen = DefaultScreen(display);
  const Visual* visual = DefaultVisual(display, screen);
  // Colour conversion needs the default visual's channel masks and depth.
  d.layout = std::make_unique<XPixelLayout>(visual->red_mask, visual->green_mask, visual->blue_mask,
                                            DefaultDepth(display, screen));

  const L::Point at = L::barPosition(setup.monitor);
  XSetWindowAttributes attributes{};
  // Never managed or activated, stacked above ordinary windows: the X form of a top-most,
  // non-activating tool window.
  attributes.override_redirect = True;
  attributes.background_pixel = d.pixel(L::kBackground);
  attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask;
  d.bar = XCreateWindow(display, DefaultRootWindow(display), at.x, at.y, L::kWidth, L::kHeight, 0, CopyFromParent,
                        InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  XStoreName(display, d.bar, kBarClass);
  std::string className = kBarClass;
  // XClassHint takes non-const char pointers, hence a mutable copy of the constant.
  XClassHint hint{className.data(), className.data()};
  XSetClassHint(display, d.bar, &hint);
  d.gc = XCreateGC(display, d.bar, 0, nullptr);
  d.font = XLoadQueryFont(display, kFontName);
  if (d.font) XSetFont(display, d.gc, d.font->fid);
  // Published only after the window exists; the release pairs with window()'s acquire.
  mWindow.store(d.bar, std::memory_order_release);
  loop.setEventHandler([&d](const XEvent& event) { d.onEvent(event); });

  // Pictures need the bar and the graphics context, so they are loaded after both.
  d.loadPictures(setup.imageFolder);

  // The controls, in the order the bar has always made them.
  DXQ_LOG("info", "Sharing window", "DXQ::WinDesktopCapturer::addStopButton", "pluginPath " + setup.imageFolder);
  if (SharingBarGlobals::instance().state().avCall) {
    DXQ_LOG("info", "API", "DXQ::WinDesktopCapturer::addStopButton", " Audio Video ");
  } else {
    DXQ_LOG("info", "API", "DXQ::WinDesktopCapturer::addStopButton", " Content only");
  }
  DXQ_LOG("info", "API", "DXQ::WinDesktopCapturer::addStopButton", " CREATING COMBO BOX");
  DXQ_LOG("info", "API", "DXQ::WinDesktopCapturer::addStopButton", "Show  COMBO BOX");
  fillCombo();
  // Created once, on this loop, so postShow's request lands in this thread's queue.
  if (!d.indicator.isCreated()) d.indicator.create(loop);
  // Queued, not run here: loop.run() serves it before any round trip a waiter queues after
  // markSetUp.
  if (setup.showFrame) d.indicator.postShow(setup.frameMonitor);
  selectItemOnCombo(setup.comboKey);

  XMapRaised(display, d.bar);
  d.paint();
  // Comes after the frame's show is queued, so a waiter's task always runs after it.
  d.markSetUp();
  loop.run();

  // Teardown runs while the loop's connection is still open; XSync below makes the server process
  // the destroys and frees before the loop closes it.
  d.closePopup();
  const uint64_t handle = mWindow.load(std::memory_order_relaxed);
  DXQ_LOG("info", "sharingbar", "DXQ::WinDesktopCapturer::createSharingBar",
          " trying to destroy window " + handleText(handle));
  // A bar id of 0 means close() already destroyed the window.
  if (d.bar != 0) {
    // The loop ended without a close (the server went away): the window is still ours to end.
    XDestroyWindow(display, d.bar);
    d.bar = 0;
  } else {
    DXQ_LOG("error", "sharingbar", "DXQ::WinDesktopCapturer::createSharingBar",
            "Error: BadWindow trying to destroy window " + handleText(handle));
  }
  mWindow.store(0, std::memory_order_release);
  d.indicator.destroy();
  d.freeResources();
  XSync(display, False);
  d.layout.reset();
  d.display = nullptr;
  d.loop = nullptr;
  return true;
}

void SharingBar::close() {
  Impl& d = *mImpl;
  // Outside run(), there is no loop and no window to close.
  if (!d.loop) return;
  d.closePopup();
  if (d.bar != 0) {
    XDestroyWindow(d.display, d.bar);
    d.bar = 0;
    XFlush(d.display);
  }
  // The X server repaints what the bar covered by itself.
  d.loop->quit();
}

void SharingBar::move(const RECT& monitor) {
  Impl& d = *mImpl;
  if (d.bar == 0) return;
  d.closePopup();
  const L::Point at = L::barPosition(monitor);
  // Only the position changes; the size stays fixed.
  XMoveResizeWindow(d.display, d.bar, at.x, at.y, L::kWidth, L::kHeight);
  d.paint();
}

void SharingBar::fillCombo() {
  Impl& d = *mImpl;
  // The list rows change, so the pop-up closes and the old index is dropped.
  d.closePopup();
  d.entries.clear();
  d.selection.reset();
  // Monitors come first; text is cut to kMaxMonitorText chars, window titles to kMaxTitleText.
  for (Entry entry : d.monitors ? d.monitors() : std::vector<Entry>{}) {
    DXQ_LOG("info", "WinDesktopCapturer", "DXQ::WinDesktopCapturer::fillCombo", " Adding " + entry.key);
    entry.text.resize(std::min(entry.text.size(), L::kMaxMonitorText));
    d.entries.push_back(std::move(entry));
  }
  // The window entries are kept with the list, so every key stays valid while its entry exists.
  std::vector<Entry> windows = d.windows ? d.windows() : std::vector<Entry>{};
  DXQ_LOG("info", "WinDesktopCapturer", "DXQ::WinDesktopCapturer::fillCombo",
          "  app list count " + std::to_string(windows.size()));
  for (Entry& entry : windows) {
    entry.text.resize(std::min(entry.text.size(), L::kMaxTitleText));
    d.entries.push_back(std::move(entry));
  }
  d.paint();
}

void SharingBar::refreshCombo() {
  Impl& d = *mImpl;
  std::optional<std::string> key;
  if (d.selection) {
    // Saved by key before the refill, so the selection follows its item to any new index; if the
    // item is gone, the selection stays empty.
    key = d.entries[*d.selection].key;
    DXQ_LOG("info", "SharingBar", "DXQ::WinDesktopCapturer::refreshAppSelectionCombo", " selected item " + *key);
  }
  fillCombo();
  if (key) selectItemOnCombo(*key);
}

void SharingBar::selectItemOnCombo(const std::string& key) {
  Impl& d = *mImpl;
  // An empty list leaves the selection and the drawing untouched.
  if (d.entries.empty()) return;
  for (size_t i = 0; i < d.entries.size(); ++i) {
    DXQ_LOG("info", "SharingBar", "DXQ::WinDesktopCapturer::selectItemOnCombo",
            " searching for  " + key + " found " + d.entries[i].key);
    // With duplicate keys, the first match wins.
    if (d.entries[i].key == key) {
      d.selection = i;
      DXQ_LOG("info", "SharingBar", "DXQ::WinDesktopCapturer::selectItemOnCombo", " restoring selected item " + key);
      d.paint();
      return;
    }
  }
  DXQ_LOG("info", "SharingBar", "DXQ::WinDesktopCapturer::selectItemOnCombo", " selected item " + key + " not found");
  // A key that is not found clears the selection.
  d.selection.reset();
  d.paint();
}

void SharingBar::repaint() { mImpl->paint(); }

std::vector<std::string> SharingBar::comboKeys() const {
  std::vector<std::string> keys;
  // Keys are in list order: monitors first, then windows.
  for (const Entry& entry : mImpl->entries) keys.push_back(entry.key);
  return keys;
}

std::optional<std::string> SharingBar::comboSelection() const {
  if (!mImpl->selection) return std::nullopt;
  return mImpl->entries[*mImpl->selection].key;
}

}  // namespace DXQ
