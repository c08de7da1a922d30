#include "DXQPlatform.h"
#include "WindowSource.h"
#include "X11Common.h"
#include "XConnection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace DXQ {
namespace {

// _NET_WM_ICON is read up to this many 32-bit items (a few icons of up to 512 x 512): a client's
// property must not make us allocate without bound.
constexpr long kMaxIconItems = 1L << 20;
// One icon edge above this is taken as a damaged property.
constexpr unsigned long kMaxIconEdge = 1024;
// Property reads other than icons: window lists, states, types, titles.
constexpr long kMaxPropertyItems = 1L << 16;

// Window types whose windows are tools, pop-ups or panels rather than an application's windows.
constexpr const char* kToolTypes[] = {
    "_NET_WM_WINDOW_TYPE_UTILITY",      "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",   "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_DOCK",    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_COMBO",        "_NET_WM_WINDOW_TYPE_DND",     "_NET_WM_WINDOW_TYPE_DESKTOP"};

// Menus of every kind, and the helpers that never make up an application's picture.
constexpr const char* kMenuTypes[] = {"_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                                      "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU"};
constexpr const char* kAuxiliaryTypes[] = {"_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
                                           "_NET_WM_WINDOW_TYPE_SPLASH",  "_NET_WM_WINDOW_TYPE_DND",
                                           "_NET_WM_WINDOW_TYPE_COMBO",   "_NET_WM_WINDOW_TYPE_DOCK"};

// One property's items, freed with the object.
class Property {
 public:
  Property(Display* display, Window window, Atom property, Atom type, long maxItems) {
    unsigned long after = 0;
    if (XGetWindowProperty(display, window, property, 0, maxItems, False, type, &mType, &mFormat, &mCount, &after,
                           &mData) != Success) {
      mData = nullptr;
      mCount = 0;
    }
  }
  ~Property() {
    if (mData) XFree(mData);
  }
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;

  // Format-32 items arrive in longs.
  const unsigned long* longs() const { return mFormat == 32 ? reinterpret_cast<const unsigned long*>(mData) : nullptr; }
  unsigned long count() const { return mData ? mCount : 0; }
  const char* text() const { return mFormat == 8 ? reinterpret_cast<const char*>(mData) : nullptr; }
  Atom type() const { return mType; }

 private:
  Atom mType = 0;
  int mFormat = 0;
  unsigned long mCount = 0;
  unsigned char* mData = nullptr;
};

std::string latin1ToUtf8(const char* text, unsigned long length) {
  std::string out;
  for (unsigned long i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

class X11WindowSource : public WindowSource {
 public:
  X11WindowSource() : mDisplay(tlx11::connect()) {
    if (!mDisplay) return;
    mRoot = DefaultRootWindow(mDisplay.get());
    int eventBase = 0;
    int errorBase = 0;
    mHasComposite = XCompositeQueryExtension(mDisplay.get(), &eventBase, &errorBase) != 0;
    mHasResource = XResQueryExtension(mDisplay.get(), &eventBase, &errorBase) != 0;
  }

  std::vector<WindowId> windowsTopFirst() override {
    std::vector<WindowId> windows;
    if (!mDisplay) return windows;
    // The window manager's list holds the application windows themselves (not its frames) in
    // stacking order; without one, the root's children are the top-level windows.
    if (windowManagerRuns()) {
      Property list(mDisplay.get(), mRoot, atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW, kMaxPropertyItems);
      if (list.longs()) {
        windows.assign(list.longs(), list.longs() + list.count());
        std::reverse(windows.begin(), windows.end());
        return windows;
      }
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(mDisplay.get(), mRoot, &root, &parent, &children, &count)) return windows;
    windows.assign(children, children + count);
    if (children) XFree(children);
    std::reverse(windows.begin(), windows.end());  // the tree lists the bottom first
    return windows;
  }

  std::optional<WindowFacts> describe(WindowId id) override {
    if (!mDisplay || id == 0) return std::nullopt;
    const Window window = static_cast<Window>(id);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(mDisplay.get(), window, &attributes)) return std::nullopt;
    WindowFacts facts;
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    XTranslateCoordinates(mDisplay.get(), window, mRoot, 0, 0, &rootX, &rootY, &child);
    facts.rect =
        RECT{.left = rootX, .top = rootY, .right = rootX + attributes.width, .bottom = rootY + attributes.height};
    facts.viewable = attributes.map_state == IsViewable;

    const std::vector<Atom> states = atoms(window, "_NET_WM_STATE");
    const auto hasState = [&](const char* name) {
      return std::find(states.begin(), states.end(), atom(name)) != states.end();
    };
    Property wmState(mDisplay.get(), window, atom("WM_STATE"), atom("WM_STATE"), 2);
    facts.iconic = (wmState.longs() && wmState.count() >= 1 && wmState.longs()[0] == IconicState) ||
                   hasState("_NET_WM_STATE_HIDDEN");
    facts.maximized = hasState("_NET_WM_STATE_MAXIMIZED_VERT") && hasState("_NET_WM_STATE_MAXIMIZED_HORZ");

    // A window with an owner is a dialog or helper of that owner. The first type the window
    // names that we know decides between an application's main window and a tool or pop-up; a
    // window that asks to stay out of the task bar is a tool too. An explicitly normal window
    // with an owner is still a main window (as task bars show it).
    Window owner = 0;
    facts.owned = XGetTransientForHint(mDisplay.get(), window, &owner) && owner != 0 && owner != mRoot;
    const std::string type = windowType(window);
    const bool toolType = std::any_of(std::begin(kToolTypes), std::end(kToolTypes),
                                      [&](const char* name) { return type == name; });
    const bool skipTaskbar = hasState("_NET_WM_STATE_SKIP_TASKBAR");
    facts.toolWindow = toolType || skipTaskbar || attributes.override_redirect;
    facts.appWindow = type == "_NET_WM_WINDOW_TYPE_NORMAL" && !skipTaskbar && !attributes.override_redirect;

    facts.pid = processOf(window);
    if (facts.pid != 0) facts.executable = platform::executableOfProcess(facts.pid);
    facts.title = title(window);
    return facts;
  }

  std::optional<IconImage> icon(WindowId id, int32_t size) override {
    if (!mDisplay) return std::nullopt;
    Property property(mDisplay.get(), static_cast<Window>(id), atom("_NET_WM_ICON"), XA_CARDINAL, kMaxIconItems);
    const unsigned long* items = property.longs();
    const unsigned long count = property.count();
    // Entries of width, height and width x height pixels; the one nearest `size` wins, the
    // larger on a tie (it scales down better).
    const unsigned long* best = nullptr;
    unsigned long bestWidth = 0;
    unsigned long bestHeight = 0;
    long bestDistance = 0;
    for (unsigned long at = 0; items && at + 2 <= count;) {
      const unsigned long width = items[at];
      const unsigned long height = items[at + 1];
      if (width == 0 || height == 0 || width > kMaxIconEdge || height > kMaxIconEdge ||
          width * height > count - at - 2) {
        break;  // a damaged entry: nothing after it can be trusted
      }
      const long distance = std::labs(static_cast<long>(std::max(width, height)) - size);
      if (!best || distance < bestDistance || (distance == bestDistance && width > bestWidth)) {
        best = items + at + 2;
        bestWidth = width;
        bestHeight = height;
        bestDistance = distance;
      }
      at += 2 + width * height;
    }
    if (!best) return std::nullopt;
    IconImage image;
    image.width = static_cast<int32_t>(bestWidth);
    image.height = static_cast<int32_t>(bestHeight);
    image.argb.resize(bestWidth * bestHeight);
    for (size_t i = 0; i < image.argb.size(); ++i) image.argb[i] = static_cast<uint32_t>(best[i]);
    return image;
  }

  bool windowPixels(WindowId id, CaptureFrame& frame) override {
    if (!mDisplay) return false;
    const Window window = static_cast<Window>(id);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(mDisplay.get(), window, &attributes) || attributes.width <= 0 ||
        attributes.height <= 0 || attributes.map_state != IsViewable) {
      return false;
    }
    x11::sizeFrame(frame, attributes.width, attributes.height);
    // Redirected, the window paints itself into a pixmap of its own, so covered parts are there
    // too. The redirection ends with this connection; until then the server keeps both.
    if (mHasComposite) {
      XCompositeRedirectWindow(mDisplay.get(), window, CompositeRedirectAutomatic);
      const Pixmap pixmap = XCompositeNameWindowPixmap(mDisplay.get(), window);
      XSync(mDisplay.get(), False);
      x11::ImageHandle image(XGetImage(mDisplay.get(), pixmap, 0, 0, static_cast<unsigned>(attributes.width),
                                       static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap));
      XFreePixmap(mDisplay.get(), pixmap);
      XCompositeUnredirectWindow(mDisplay.get(), window, CompositeRedirectAutomatic);
      if (image) {
        x11::copyImage(*image, frame);
        return true;
      }
    }
    // What the screen shows of the window.
    x11::ImageHandle image(XGetImage(mDisplay.get(), window, 0, 0, static_cast<unsigned>(attributes.width),
                                     static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap));
    if (!image) return false;
    x11::copyImage(*image, frame);
    return true;
  }

  std::optional<CursorImage> cursor() override { return x11::readCursor(mDisplay.get()); }

  // The process of _NET_WM_PID, else the one the server knows made the window.
  uint64_t processOf(WindowId window) override {
    if (!mDisplay || window == 0) return 0;
    Property pid(mDisplay.get(), window, atom("_NET_WM_PID"), XA_CARDINAL, 1);
    if (pid.longs() && pid.count() == 1 && pid.longs()[0] != 0) return pid.longs()[0];
    if (!mHasResource) return 0;
    // The server knows which client made the window, and for a local client its process.
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    uint64_t found = 0;
    if (XResQueryClientIds(mDisplay.get(), 1, &spec, &count, &values) == Success) {
      for (long i = 0; i < count && found == 0; ++i) {
        const pid_t client = XResGetClientPid(&values[i]);
        if (client > 0) found = static_cast<uint64_t>(client);
      }
      XResClientIdsDestroy(count, values);
    }
    return found;
  }

  DesktopSnapshot snapshot() override {
    DesktopSnapshot desktop;
    desktop.ownPid = platform::currentProcessId();
    if (!mDisplay) return desktop;
    for (const WindowId id : windowsTopFirst()) {
      const std::optional<WindowFacts> facts = describe(id);
      if (!facts) continue;  // closed during the walk
      const Window window = static_cast<Window>(id);
      WindowSnapshot w;
      w.handle = id;
      XClassHint hint{};
      if (XGetClassHint(mDisplay.get(), window, &hint)) {
        if (hint.res_class) w.className = hint.res_class;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
      w.title = facts->title;
      w.pid = facts->pid;
      w.executable = facts->executable.substr(facts->executable.find_last_of('/') + 1);
      std::transform(w.executable.begin(), w.executable.end(), w.executable.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      w.rect = facts->rect;
      w.visible = facts->viewable || facts->iconic;
      w.iconic = facts->iconic;
      w.maximized = facts->maximized;
      Window owner = 0;
      if (XGetTransientForHint(mDisplay.get(), window, &owner) && owner != mRoot) w.owner = owner;
      Property opacity(mDisplay.get(), window, atom("_NET_WM_WINDOW_OPACITY"), XA_CARDINAL, 1);
      if (opacity.longs() && opacity.count() == 1) w.alpha = static_cast<uint8_t>((opacity.longs()[0] >> 24) & 0xFF);
      const std::string type = windowType(window);
      w.menu = std::any_of(std::begin(kMenuTypes), std::end(kMenuTypes), [&](const char* t) { return type == t; });
      w.dialog = type == "_NET_WM_WINDOW_TYPE_DIALOG";
      w.auxiliary = std::any_of(std::begin(kAuxiliaryTypes), std::end(kAuxiliaryTypes),
                                [&](const char* t) { return type == t; });
      desktop.windows.push_back(std::move(w));
    }
    Property active(mDisplay.get(), mRoot, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 1);
    if (active.longs() && active.count() == 1 && active.longs()[0] != 0) {
      desktop.foreground = active.longs()[0];
    } else {
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(mDisplay.get(), &focus, &revert);
      desktop.foreground = focus;
    }
    return desktop;
  }

  void bringToFront(WindowId id) override {
    if (!mDisplay) return;
    const Window window = static_cast<Window>(id);
    // Mapping a minimised window restores it; the window manager then raises and focuses it
    // on the activation request. Without one, raising is all there is.
    XMapRaised(mDisplay.get(), window);
    if (windowManagerRuns()) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
      event.xclient.format = 32;
      event.xclient.data.l[0] = 2;  // the request comes from a pager-like tool, not the window
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(mDisplay.get(), mRoot, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    XSync(mDisplay.get(), False);
  }

 private:
  Atom atom(const char* name) { return XInternAtom(mDisplay.get(), name, False); }

  bool windowManagerRuns() {
    Property check(mDisplay.get(), mRoot, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 1);
    return check.longs() && check.count() == 1 && check.longs()[0] != 0;
  }

  std::vector<Atom> atoms(Window window, const char* property) {
    Property list(mDisplay.get(), window, atom(property), XA_ATOM, kMaxPropertyItems);
    if (!list.longs()) return {};
    return std::vector<Atom>(list.longs(), list.longs() + list.count());
  }

  // The first type the window names that is a known window type; "" for none.
  std::string windowType(Window window) {
    for (const Atom type : atoms(window, "_NET_WM_WINDOW_TYPE")) {
      std::unique_ptr<char, decltype(&XFree)> name(XGetAtomName(mDisplay.get(), type), &XFree);
      if (name && std::strncmp(name.get(), "_NET_WM_WINDOW_TYPE_", 20) == 0) return name.get();
    }
    return {};
  }

  std::string title(Window window) {
    Property utf8(mDisplay.get(), window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), kMaxPropertyItems);
    if (utf8.text() && utf8.count() > 0) return std::string(utf8.text(), utf8.count());
    Property name(mDisplay.get(), window, XA_WM_NAME, AnyPropertyType, kMaxPropertyItems);
    if (!name.text() || name.count() == 0) return {};
    if (name.type() == atom("UTF8_STRING")) return std::string(name.text(), name.count());
    if (name.type() == XA_STRING) return latin1ToUtf8(name.text(), name.count());
    // Compound text: Xlib converts it.
    XTextProperty property{reinterpret_cast<unsigned char*>(const_cast<char*>(name.text())), name.type(), 8,
                           name.count()};
    char** list = nullptr;
    int count = 0;
    std::string text;
    if (Xutf8TextPropertyToTextList(mDisplay.get(), &property, &list, &count) >= Success && list && count > 0) {
      text = list[0];
    }
    if (list) XFreeStringList(list);
    return text;
  }

  tlx11::Connection mDisplay;
  Window mRoot = 0;
  bool mHasComposite = false;
  bool mHasResource = false;
};

}  // namespace

std::unique_ptr<WindowSource> makeX11WindowSource() { return std::make_unique<X11WindowSource>(); }

}  // namespace DXQ
