/*
 * Adopts the plug-in's window as the video handle under the window mutex and reports creation to
 * the handler; changeSize and close only take and drop the mutex.
 */
#include "VideoWindow.h"

#include "VideoWindowEventHandler.h"

VideoWindow::VideoWindow(TLWindowHandle pluginWindow, VideoWindowEventHandler* handler,
                         int32_t streamType, const std::string& streamId)
    : VideoWindowCommon(pluginWindow, handler, streamType, streamId) {}

VideoWindow::~VideoWindow() = default;

void VideoWindow::changeSize(int32_t, int32_t) { std::lock_guard<std::mutex> lock(mMutex); }

void VideoWindow::create() {
  std::lock_guard<std::mutex> lock(mMutex);
  mHandle = mPluginWindow;
  mCreated = true;
  if (mEventHandler != nullptr) mEventHandler->onVideoWindowCreated();
}

void VideoWindow::close() { std::lock_guard<std::mutex> lock(mMutex); }
