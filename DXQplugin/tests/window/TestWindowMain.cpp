// dxq_test_window: top-level windows for the window-sharing tests, driven line by line on standard
// input, one answer line per command on standard output. Every answer is written only once the X
// server (and the window manager, when one runs) shows the result, so a test never sleeps.
//
//   create NAME [x=0] [y=0] [w=200] [h=150] [colour=RRGGBB] [class=instance,Class]
//               [type=normal,dialog,utility,...] [transient=NAME] [pid=own|none|N]
//               [skiptaskbar] [maximized] [override] [alpha=0..255] [icon=SIZE:AARRGGBB,...]
//               [titleas=utf8|latin1|ctext]
//               [title=TEXT (the rest of the line; may be empty)]    -> "ok ID"
//   map NAME | unmap NAME | iconify NAME | restore NAME | raise NAME | destroy NAME
//   move NAME X Y | resize NAME W H | paint NAME X Y W H RRGGBB | title NAME TEXT
//   sync | quit                                                        -> "ok" or "error TEXT"
//
// TEXT is UTF-8. The title goes into _NET_WM_NAME and WM_NAME (utf8, the default), or only into
// WM_NAME, as older clients set it: as Latin-1 (type STRING; latin1) or as compound text (ctext).
//
// The window's _NET_WM_PID is this process's id unless pid= says otherwise, so a test that runs
// copies of this program under other names (winword.exe, ...) gets windows of those executables.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A window manager that has not acted on a request by then will not: the command answers an
// error instead of hanging the test.
constexpr std::chrono::seconds kWaitLimit{10};

struct Block {
  int x, y, w, h;
  unsigned long colour;
};

struct TestWindow {
  Window id = 0;
  unsigned long colour = 0;
  std::vector<Block> blocks;  // painted again on every expose
};

Display* gDisplay = nullptr;
std::map<std::string, TestWindow> gWindows;

Atom atom(const char* name) { return XInternAtom(gDisplay, name, False); }

unsigned long parseColour(const std::string& text) { return std::strtoul(text.c_str(), nullptr, 16) & 0xFFFFFFu; }

void repaint(const TestWindow& window) {
  GC gc = XCreateGC(gDisplay, window.id, 0, nullptr);
  for (const Block& b : window.blocks) {
    XSetForeground(gDisplay, gc, b.colour);
    XFillRectangle(gDisplay, window.id, gc, b.x, b.y, static_cast<unsigned>(b.w), static_cast<unsigned>(b.h));
  }
  XFreeGC(gDisplay, gc);
}

void handleEvent(const XEvent& event) {
  if (event.type != Expose) return;
  for (auto& entry : gWindows) {
    if (entry.second.id == event.xexpose.window) repaint(entry.second);
  }
}

std::vector<unsigned long> cardinals(Window window, Atom property, Atom type) {
  std::vector<unsigned long> values;
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(gDisplay, window, property, 0, 4096, False, type, &actualType, &format, &count, &after,
                         &data) == Success &&
      data && format == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  if (data) XFree(data);
  return values;
}

bool windowManagerRuns() {
  const Window root = DefaultRootWindow(gDisplay);
  return !cardinals(root, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW).empty();
}

bool inStacking(Window window) {
  for (unsigned long w : cardinals(DefaultRootWindow(gDisplay), atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW)) {
    if (w == window) return true;
  }
  return false;
}

bool topOfStacking(Window window) {
  const auto list = cardinals(DefaultRootWindow(gDisplay), atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
  return !list.empty() && list.back() == window;
}

long wmState(Window window) {
  const auto state = cardinals(window, atom("WM_STATE"), atom("WM_STATE"));
  return state.empty() ? WithdrawnState : static_cast<long>(state[0]);
}

bool viewable(Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(gDisplay, window, &attributes) && attributes.map_state == IsViewable;
}

// Handles events (repainting exposed windows) until `done` holds or the limit passes.
bool waitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  XSync(gDisplay, False);
  while (!done()) {
    while (XPending(gDisplay)) {
      XEvent event;
      XNextEvent(gDisplay, &event);
      handleEvent(event);
    }
    if (done()) break;
    // The checks' own round trips may have queued events: handle those before waiting.
    if (XQLength(gDisplay) > 0) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(gDisplay), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left.count()));
  }
  XSync(gDisplay, False);
  return true;
}

// A window of ours, never mapped, that the window manager is asked about so that its answer
// marks the end of its work on every request made before.
Window gProbe = 0;

// Waits until the window manager has handled every request made so far. It handles them in
// order and answers a frame-extents request by setting the property on the window asked
// about, so once the probe has it, the window manager is done with what came before. Mapping
// needs this: openbox lists a new window in the stacking order before it raises the window to
// its place, so the window is listed (and shown) a moment before it is where it stays.
bool windowManagerCaughtUp() {
  const Window root = DefaultRootWindow(gDisplay);
  if (!gProbe) {
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    gProbe = XCreateWindow(gDisplay, root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                           CWEventMask, &attributes);
  }
  const Atom extents = atom("_NET_FRAME_EXTENTS");
  XDeleteProperty(gDisplay, gProbe, extents);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = gProbe;
  request.xclient.message_type = atom("_NET_REQUEST_FRAME_EXTENTS");
  request.xclient.format = 32;
  XSendEvent(gDisplay, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
  return waitUntil([&] { return !cardinals(gProbe, extents, XA_CARDINAL).empty(); });
}

void setAtoms(Window window, const char* property, const std::vector<Atom>& values) {
  XChangeProperty(gDisplay, window, atom(property), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
}

// The Latin-1 bytes of UTF-8 text; false when a character is not in Latin-1.
bool toLatin1(const std::string& utf8, std::string& latin1) {
  latin1.clear();
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      latin1 += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      latin1 += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    } else {
      return false;
    }
  }
  return true;
}

bool setTitle(Window window, const std::string& title, const std::string& form = "utf8") {
  if (form == "utf8") {
    XChangeProperty(gDisplay, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XStoreName(gDisplay, window, title.c_str());
    return true;
  }
  if (form == "latin1") {
    std::string latin1;
    if (!toLatin1(title, latin1)) return false;
    XChangeProperty(gDisplay, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(latin1.data()), static_cast<int>(latin1.size()));
    return true;
  }
  if (form == "ctext") {
    char* list[] = {const_cast<char*>(title.c_str())};
    XTextProperty property{};
    if (Xutf8TextListToTextProperty(gDisplay, list, 1, XCompoundTextStyle, &property) != Success) return false;
    XSetWMName(gDisplay, window, &property);
    XFree(property.value);
    return true;
  }
  return false;
}

Atom typeAtom(const std::string& name) {
  std::string upper;
  for (char c : name) upper += (c == '-') ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return atom(("_NET_WM_WINDOW_TYPE_" + upper).c_str());
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

std::string create(const std::string& name, const std::string& rest) {
  if (gWindows.count(name)) return "error exists";
  int x = 0, y = 0, w = 200, h = 150;
  std::string title;
  bool hasTitle = false;
  std::string resName = "testwindow", resClass = "TestWindow";
  std::vector<Atom> types, states;
  Window transientFor = 0;
  std::string pid = "own";
  std::string titleForm = "utf8";
  bool override = false;
  long alpha = -1;
  std::vector<unsigned long> icon;
  unsigned long colour = 0x808080;

  std::string options = rest;
  const size_t titleAt = options.find("title=");
  if (titleAt != std::string::npos) {
    title = options.substr(titleAt + 6);
    hasTitle = true;
    options.erase(titleAt);
  }
  std::stringstream in(options);
  std::string option;
  while (in >> option) {
    const size_t eq = option.find('=');
    const std::string key = option.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : option.substr(eq + 1);
    if (key == "x") x = std::atoi(value.c_str());
    else if (key == "y") y = std::atoi(value.c_str());
    else if (key == "w") w = std::atoi(value.c_str());
    else if (key == "h") h = std::atoi(value.c_str());
    else if (key == "colour") colour = parseColour(value);
    else if (key == "class") {
      const auto parts = split(value, ',');
      if (parts.size() == 2) {
        resName = parts[0];
        resClass = parts[1];
      }
    } else if (key == "type") {
      for (const std::string& t : split(value, ',')) types.push_back(typeAtom(t));
    } else if (key == "transient") {
      const auto found = gWindows.find(value);
      if (found == gWindows.end()) return "error no window " + value;
      transientFor = found->second.id;
    } else if (key == "pid") pid = value;
    else if (key == "titleas") titleForm = value;
    else if (key == "skiptaskbar") states.push_back(atom("_NET_WM_STATE_SKIP_TASKBAR"));
    else if (key == "maximized") {
      states.push_back(atom("_NET_WM_STATE_MAXIMIZED_VERT"));
      states.push_back(atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
    } else if (key == "override") override = true;
    else if (key == "alpha") alpha = std::atol(value.c_str());
    else if (key == "icon") {
      for (const std::string& entry : split(value, ',')) {
        const auto parts = split(entry, ':');
        if (parts.size() != 2) return "error bad icon";
        const unsigned long size = std::strtoul(parts[0].c_str(), nullptr, 10);
        const unsigned long argb = std::strtoul(parts[1].c_str(), nullptr, 16) & 0xFFFFFFFFu;
        icon.push_back(size);
        icon.push_back(size);
        icon.insert(icon.end(), size * size, argb);
      }
    } else return "error unknown option " + key;
  }

  XSetWindowAttributes attributes{};
  attributes.background_pixel = colour;
  attributes.override_redirect = override ? True : False;
  attributes.event_mask = ExposureMask | StructureNotifyMask | PropertyChangeMask;
  const Window window = XCreateWindow(gDisplay, DefaultRootWindow(gDisplay), x, y, static_cast<unsigned>(w),
                                      static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
  // Where the test put it, also under a window manager.
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x;
  hints.y = y;
  hints.width = w;
  hints.height = h;
  XSetWMNormalHints(gDisplay, window, &hints);
  XClassHint classHint{const_cast<char*>(resName.c_str()), const_cast<char*>(resClass.c_str())};
  XSetClassHint(gDisplay, window, &classHint);
  if (hasTitle && !setTitle(window, title, titleForm)) {
    XDestroyWindow(gDisplay, window);
    return "error cannot set the title as " + titleForm;
  }
  if (!types.empty()) setAtoms(window, "_NET_WM_WINDOW_TYPE", types);
  if (!states.empty()) setAtoms(window, "_NET_WM_STATE", states);
  if (transientFor) XSetTransientForHint(gDisplay, window, transientFor);
  if (pid != "none") {
    const unsigned long value = pid == "own" ? static_cast<unsigned long>(::getpid()) : std::strtoul(pid.c_str(), nullptr, 10);
    XChangeProperty(gDisplay, window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
  }
  if (alpha >= 0) {
    const unsigned long value = static_cast<unsigned long>(alpha & 0xFF) * 0x01010101ul;
    XChangeProperty(gDisplay, window, atom("_NET_WM_WINDOW_OPACITY"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
  }
  if (!icon.empty()) {
    XChangeProperty(gDisplay, window, atom("_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
  }
  gWindows[name] = TestWindow{window, colour, {}};
  XSync(gDisplay, False);
  return "ok " + std::to_string(window);
}

std::string command(const std::string& line) {
  std::stringstream in(line);
  std::string verb, name;
  in >> verb >> name;
  if (verb == "sync") return waitUntil([] { return true; }) ? "ok" : "error";
  if (verb == "create") {
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    return create(name, rest);
  }
  const auto found = gWindows.find(name);
  if (found == gWindows.end()) return "error no window " + name;
  TestWindow& window = found->second;
  const Window id = window.id;
  const bool managed = windowManagerRuns();
  bool ok = true;
  if (verb == "map") {
    XMapWindow(gDisplay, id);
    XWindowAttributes attributes{};
    XGetWindowAttributes(gDisplay, id, &attributes);
    ok = waitUntil([&] { return viewable(id) && (!managed || attributes.override_redirect || inStacking(id)); }) &&
         (!managed || attributes.override_redirect || windowManagerCaughtUp());
  } else if (verb == "unmap") {
    XWithdrawWindow(gDisplay, id, DefaultScreen(gDisplay));
    ok = waitUntil([&] { return !viewable(id) && !inStacking(id); });
  } else if (verb == "iconify") {
    if (!managed) return "error no window manager";
    XIconifyWindow(gDisplay, id, DefaultScreen(gDisplay));
    ok = waitUntil([&] { return wmState(id) == IconicState; });
  } else if (verb == "restore") {
    XMapRaised(gDisplay, id);
    ok = waitUntil([&] { return viewable(id) && (!managed || wmState(id) == NormalState); });
  } else if (verb == "raise") {
    XRaiseWindow(gDisplay, id);
    ok = waitUntil([&] { return !managed || topOfStacking(id); });
  } else if (verb == "destroy") {
    XDestroyWindow(gDisplay, id);
    gWindows.erase(found);
    ok = waitUntil([&] { return !managed || !inStacking(id); });
  } else if (verb == "move" || verb == "resize") {
    int a = 0, b = 0;
    in >> a >> b;
    XWindowAttributes before{};
    XGetWindowAttributes(gDisplay, id, &before);
    if (verb == "move") XMoveWindow(gDisplay, id, a, b);
    else XResizeWindow(gDisplay, id, static_cast<unsigned>(a), static_cast<unsigned>(b));
    ok = waitUntil([&] {
      XWindowAttributes now{};
      if (!XGetWindowAttributes(gDisplay, id, &now)) return false;
      if (verb == "resize") return now.width == a && now.height == b;
      int rootX = 0, rootY = 0;
      Window child = 0;
      XTranslateCoordinates(gDisplay, id, DefaultRootWindow(gDisplay), 0, 0, &rootX, &rootY, &child);
      return rootX == a && rootY == b;
    });
  } else if (verb == "paint") {
    Block b{};
    std::string colour;
    in >> b.x >> b.y >> b.w >> b.h >> colour;
    b.colour = parseColour(colour);
    window.blocks.push_back(b);
    repaint(window);
    ok = waitUntil([] { return true; });
  } else if (verb == "title") {
    std::string title;
    std::getline(in, title);
    if (!title.empty() && title[0] == ' ') title.erase(0, 1);
    setTitle(id, title);
    ok = waitUntil([] { return true; });
  } else {
    return "error unknown command " + verb;
  }
  return ok ? "ok" : "error the server did not show it in time";
}

}  // namespace

int main() {
  gDisplay = XOpenDisplay(nullptr);
  if (!gDisplay) {
    std::cout << "error no display" << std::endl;
    return 1;
  }
  XSelectInput(gDisplay, DefaultRootWindow(gDisplay), PropertyChangeMask);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    if (line.empty()) continue;
    std::cout << command(line) << std::endl;
  }
  XCloseDisplay(gDisplay);
  return 0;
}
