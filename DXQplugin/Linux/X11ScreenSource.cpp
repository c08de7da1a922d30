#include "ScreenSource.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <mutex>

namespace DXQ {
namespace {

// Xlib's default handler ends the process; a refused shared-memory attach (a remote server) or a
// window that vanished must only fail the request that caused it.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

using DisplayHandle = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

DisplayHandle openDisplay() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(&ignoreXError);
  });
  return DisplayHandle(XOpenDisplay(nullptr), &XCloseDisplay);
}

struct ImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImageHandle = std::unique_ptr<XImage, ImageDeleter>;

// A shared-memory image of one size, attached to the server for its whole life.
class SharedImage {
 public:
  SharedImage(Display* display, int width, int height) : mDisplay(display) {
    Visual* visual = DefaultVisual(display, DefaultScreen(display));
    const unsigned depth = static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display)));
    mImage.reset(XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &mInfo, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height)));
    if (!mImage) return;
    mInfo.shmid = ::shmget(IPC_PRIVATE, static_cast<size_t>(mImage->bytes_per_line) * static_cast<size_t>(height),
                           IPC_CREAT | 0600);
    if (mInfo.shmid < 0) return;
    void* address = ::shmat(mInfo.shmid, nullptr, 0);
    // Marked for removal at once: the kernel frees it when both sides have detached, even if we crash.
    ::shmctl(mInfo.shmid, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1)) return;
    mInfo.shmaddr = mImage->data = static_cast<char*>(address);
    mInfo.readOnly = False;
    mAttached = XShmAttach(display, &mInfo) != 0;
    XSync(display, False);
  }
  ~SharedImage() {
    if (mAttached) {
      XShmDetach(mDisplay, &mInfo);
      XSync(mDisplay, False);
    }
    if (mImage) mImage->data = nullptr;  // the segment is not Xlib's to free
    if (mInfo.shmaddr) ::shmdt(mInfo.shmaddr);
  }
  SharedImage(const SharedImage&) = delete;
  SharedImage& operator=(const SharedImage&) = delete;

  bool usable() const { return mAttached; }
  XImage* image() const { return mImage.get(); }

 private:
  Display* mDisplay;
  XShmSegmentInfo mInfo{};
  ImageHandle mImage;
  bool mAttached = false;
};

void copyImage(const XImage& image, CaptureFrame& frame) {
  const bool direct = image.bits_per_pixel == 32 && image.byte_order == LSBFirst;
  for (int32_t y = 0; y < frame.height; ++y) {
    const char* source = image.data + static_cast<size_t>(y) * static_cast<size_t>(image.bytes_per_line);
    if (direct) {
      std::memcpy(frame.row(y), source, static_cast<size_t>(frame.width) * 4);
      continue;
    }
    uint8_t* out = frame.row(y);
    for (int32_t x = 0; x < frame.width; ++x) {
      const unsigned long pixel = XGetPixel(const_cast<XImage*>(&image), x, y);
      out[x * 4] = static_cast<uint8_t>(pixel & 0xFF);
      out[x * 4 + 1] = static_cast<uint8_t>((pixel >> 8) & 0xFF);
      out[x * 4 + 2] = static_cast<uint8_t>((pixel >> 16) & 0xFF);
      out[x * 4 + 3] = 0;
    }
  }
}

class X11ScreenSource : public ScreenSource {
 public:
  X11ScreenSource() : mDisplay(openDisplay()) {
    if (!mDisplay) return;
    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    mHasShm = XShmQueryVersion(mDisplay.get(), &major, &minor, &pixmaps) != 0;
    int eventBase = 0;
    int errorBase = 0;
    mHasFixes = XFixesQueryExtension(mDisplay.get(), &eventBase, &errorBase) != 0;
  }

  std::vector<MonitorDescription> monitors() override {
    std::vector<MonitorDescription> result;
    if (!mDisplay) return result;
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> list(
        XRRGetMonitors(mDisplay.get(), DefaultRootWindow(mDisplay.get()), True, &count), &XRRFreeMonitors);
    for (int i = 0; list && i < count; ++i) {
      const XRRMonitorInfo& info = list.get()[i];
      std::unique_ptr<char, decltype(&XFree)> name(XGetAtomName(mDisplay.get(), info.name), &XFree);
      RECT rect{info.y, info.x, info.x + info.width, info.y + info.height};
      result.push_back(MonitorDescription{name ? name.get() : std::string(), rect});
    }
    return result;
  }

  RECT virtualScreen() override {
    if (!mDisplay) return {};
    const int screen = DefaultScreen(mDisplay.get());
    return RECT{0, 0, DisplayWidth(mDisplay.get(), screen), DisplayHeight(mDisplay.get(), screen)};
  }

  bool grab(const RECT& area, CaptureFrame& frame) override {
    if (!mDisplay || area.width() <= 0 || area.height() <= 0) return false;
    frame.width = area.width();
    frame.height = area.height();
    frame.stride = frame.width * 4;
    frame.pixels.resize(static_cast<size_t>(frame.stride) * static_cast<size_t>(frame.height));
    const Window root = DefaultRootWindow(mDisplay.get());
    if (mHasShm) {
      if (!mShared || mShared->image()->width != area.width() || mShared->image()->height != area.height()) {
        mShared = std::make_unique<SharedImage>(mDisplay.get(), area.width(), area.height());
      }
      if (mShared->usable() && XShmGetImage(mDisplay.get(), root, mShared->image(), area.left, area.top, AllPlanes)) {
        copyImage(*mShared->image(), frame);
        return true;
      }
      // A server that refuses our segment (another host, another IPC namespace) keeps refusing.
      mHasShm = false;
      mShared.reset();
    }
    ImageHandle image(XGetImage(mDisplay.get(), root, area.left, area.top, static_cast<unsigned>(area.width()),
                                static_cast<unsigned>(area.height()), AllPlanes, ZPixmap));
    if (!image) return false;
    copyImage(*image, frame);
    return true;
  }

  std::optional<CursorImage> cursor() override {
    if (!mDisplay || !mHasFixes) return std::nullopt;
    std::unique_ptr<XFixesCursorImage, decltype(&XFree)> image(XFixesGetCursorImage(mDisplay.get()),
                                                               reinterpret_cast<int (*)(void*)>(&XFree));
    if (!image || image->width == 0 || image->height == 0) return std::nullopt;
    CursorImage cursor;
    cursor.x = image->x;
    cursor.y = image->y;
    cursor.width = image->width;
    cursor.height = image->height;
    cursor.xHot = image->xhot;
    cursor.yHot = image->yhot;
    const size_t count = static_cast<size_t>(image->width) * image->height;
    cursor.argb.resize(count);
    // Xlib hands 32-bit pixels in longs.
    for (size_t i = 0; i < count; ++i) cursor.argb[i] = static_cast<uint32_t>(image->pixels[i]);
    return cursor;
  }

 private:
  DisplayHandle mDisplay;
  bool mHasShm = false;
  bool mHasFixes = false;
  std::unique_ptr<SharedImage> mShared;  // kept while the grabbed size stays the same
};

}  // namespace

std::unique_ptr<ScreenSource> makeX11ScreenSource() { return std::make_unique<X11ScreenSource>(); }

}  // namespace DXQ
