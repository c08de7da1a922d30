#include "ScreenSource.h"
#include "X11Common.h"
#include "XConnection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace DXQ {
namespace {

using x11::ImageHandle;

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

class X11ScreenSource : public ScreenSource {
 public:
  X11ScreenSource() : mDisplay(tlx11::connect()) {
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
      RECT rect{.left = info.x, .top = info.y, .right = info.x + info.width, .bottom = info.y + info.height};
      result.push_back(MonitorDescription{name ? name.get() : std::string(), rect});
    }
    return result;
  }

  RECT virtualScreen() override {
    if (!mDisplay) return {};
    const int screen = DefaultScreen(mDisplay.get());
    return RECT{.left = 0,
                .top = 0,
                .right = DisplayWidth(mDisplay.get(), screen),
                .bottom = DisplayHeight(mDisplay.get(), screen)};
  }

  bool grab(const RECT& area, CaptureFrame& frame) override {
    if (!mDisplay || area.width() <= 0 || area.height() <= 0) return false;
    x11::sizeFrame(frame, area.width(), area.height());
    if (XImage* shared = grabShared(area)) {
      x11::copyImage(*shared, frame);
      return true;
    }
    ImageHandle image(XGetImage(mDisplay.get(), DefaultRootWindow(mDisplay.get()), area.left, area.top,
                                static_cast<unsigned>(area.width()), static_cast<unsigned>(area.height()), AllPlanes,
                                ZPixmap));
    if (!image) return false;
    x11::copyImage(*image, frame);
    return true;
  }

  bool grabInPlace(const RECT& area, const std::function<void(FrameView)>& use) override {
    if (!mDisplay || area.width() <= 0 || area.height() <= 0) return false;
    XImage* shared = grabShared(area);
    if (shared && x11::isBgrx(*shared)) {
      // The server has written the whole segment before its reply, and writes it again only at
      // the next grab: until then the pixels are ours.
      use(FrameView{area.width(), area.height(), shared->bytes_per_line, reinterpret_cast<uint8_t*>(shared->data)});
      return true;
    }
    if (shared) {
      x11::sizeFrame(mFrame, area.width(), area.height());
      x11::copyImage(*shared, mFrame);
    } else if (!grab(area, mFrame)) {
      return false;
    }
    use(mFrame.view());
    return true;
  }

  std::optional<CursorImage> cursor() override { return mHasFixes ? x11::readCursor(mDisplay.get()) : std::nullopt; }

 private:
  // The shared-memory image holding `area` (inside the screen, not empty), or null when the
  // server offers no shared memory or refuses ours.
  XImage* grabShared(const RECT& area) {
    if (!mHasShm) return nullptr;
    if (!mShared || mShared->image()->width != area.width() || mShared->image()->height != area.height()) {
      mShared = std::make_unique<SharedImage>(mDisplay.get(), area.width(), area.height());
    }
    if (mShared->usable() && XShmGetImage(mDisplay.get(), DefaultRootWindow(mDisplay.get()), mShared->image(),
                                          area.left, area.top, AllPlanes)) {
      return mShared->image();
    }
    // A server that refuses our segment (another host, another IPC namespace) keeps refusing.
    mHasShm = false;
    mShared.reset();
    return nullptr;
  }

  tlx11::Connection mDisplay;
  bool mHasShm = false;
  bool mHasFixes = false;
  std::unique_ptr<SharedImage> mShared;  // kept while the grabbed size stays the same
  CaptureFrame mFrame;                   // what grabInPlace lends without a usable shared image
};

}  // namespace

std::unique_ptr<ScreenSource> makeX11ScreenSource() { return std::make_unique<X11ScreenSource>(); }

}  // namespace DXQ
