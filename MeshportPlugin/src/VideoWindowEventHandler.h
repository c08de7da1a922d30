#pragma once

// What a video window tells its owner. VideoWindow calls only onVideoWindowCreated (from create,
// with the window's own mutex held, so an implementation must not call create, changeSize or
// close of the same window); the owner calls the other two on itself. Browser's main thread.
class VideoWindowEventHandler {
 public:
  virtual ~VideoWindowEventHandler() = default;
  virtual void onVideoWindowCreated() = 0;
  virtual void onVideoWindowDestroyed() = 0;
  virtual void onVideoWindowDoubleClicked() = 0;
};
