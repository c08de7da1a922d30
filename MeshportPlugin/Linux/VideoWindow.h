#pragma once

#include "VideoWindowCommon.h"

#include <mutex>

// The video window on X11: it adopts the element's window (an X window id handed over by the
// kit) and leaves it to the browser, which sizes, shows and destroys it.
//
// Thread: the browser's main thread. The window mutex is taken by create, changeSize and close;
// create calls the handler with it held, so callers that hold their own lock take it first.
class VideoWindow : public VideoWindowCommon {
 public:
  VideoWindow(TLWindowHandle pluginWindow, VideoWindowEventHandler* handler, int32_t streamType,
              const std::string& streamId);
  ~VideoWindow() override;

  // The adopted window keeps the size the browser gives it.
  void changeSize(int32_t width, int32_t height) override;
  // Adopts the element's window and tells the handler.
  void create() override;
  // The adopted window is neither hidden nor destroyed.
  void close() override;

 private:
  std::mutex mMutex;
};
