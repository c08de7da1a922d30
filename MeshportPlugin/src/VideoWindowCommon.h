#pragma once

#include "AVCClient.h"

#include <cstdint>
#include <string>

class VideoWindowEventHandler;

// The platform-independent part of the window a video element shows its stream in. It names the
// window once, uniquely in the process (the call client ties a stream to a window by that name),
// and keeps the two states that decide when rendering starts: created (the native handle is
// adopted) and rendering (set and cleared by the event handler, never by the window itself).
// It never creates, sizes or destroys a native window: the window belongs to the browser.
//
// Thread: the browser's main thread only (so the process-wide window counter needs no lock).
class VideoWindowCommon {
 public:
  // `pluginWindow` is the element's native window as the kit handed it over; `handler` may be
  // null and must outlive the window.
  VideoWindowCommon(TLWindowHandle pluginWindow, VideoWindowEventHandler* handler,
                    int32_t streamType, const std::string& streamId);
  virtual ~VideoWindowCommon();

  VideoWindowCommon(const VideoWindowCommon&) = delete;
  VideoWindowCommon& operator=(const VideoWindowCommon&) = delete;

  // The adopted native handle; 0 before create.
  virtual TLWindowHandle getHWND() const;
  virtual void changeSize(int32_t width, int32_t height) = 0;
  virtual void create() = 0;
  virtual void close() = 0;

  const std::string& getName() const { return mName; }
  int32_t getStreamType() const { return mStreamType; }
  bool isCreated() const { return mCreated; }
  bool isRendering() const { return mRendering; }
  void setRendering(bool rendering) { mRendering = rendering; }

 protected:
  const int32_t mStreamType;
  const std::string mName;
  bool mRendering = false;
  bool mCreated = false;
  TLWindowHandle mHandle = 0;
  VideoWindowEventHandler* const mEventHandler;  // not owned; may be null
  const TLWindowHandle mPluginWindow;

 private:
  static std::string nextName(int32_t streamType, const std::string& streamId);
};
