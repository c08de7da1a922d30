#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

struct xcb_connection_t;

// Paints synthetic video into one X11 window: the stream's own colour with a bright bar that
// moves one step per frame, at a fixed frame rate, from its own thread over its own X
// connection (to $DISPLAY), so that a test or a demonstration sees which stream a window shows.
// A window that goes away (or any X error on it) ends the painting quietly: the painter never
// touches it again. Created and destroyed on any thread; the destructor stops and joins the
// painting thread and, when the window still exists, clears it to its background, as a renderer
// that lets go of a window leaves it.
class SimPainter {
 public:
  // Frames per second are clamped to [1, kMaxFramesPerSecond].
  static constexpr int32_t kMaxFramesPerSecond = 60;  // no display shows more; bounds the CPU use

  // Null when no X connection can be opened (no DISPLAY or no server).
  static std::unique_ptr<SimPainter> start(uint32_t window, int32_t streamId,
                                           int32_t framesPerSecond);
  ~SimPainter();
  SimPainter(const SimPainter&) = delete;
  SimPainter& operator=(const SimPainter&) = delete;

  uint32_t window() const { return mWindow; }

  // The stream's colour as 0xRRGGBB (a 24-bit TrueColor visual takes it as the pixel value).
  static uint32_t colourOf(int32_t streamId);
  static constexpr uint32_t kBarColour = 0xFFFFFF;

  // Paints one frame of a window of that size; false when the window is gone. Public so that
  // the benchmark measures exactly what the thread does per frame.
  static bool paintFrame(xcb_connection_t* connection, uint32_t window, uint32_t gc,
                         int32_t streamId, uint32_t frame);

 private:
  struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const;
  };
  using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

  SimPainter(Connection connection, uint32_t window, int32_t streamId, int32_t framesPerSecond);
  void run();

  Connection mConnection;  // used by the painting thread only, and by the destructor after the join
  const uint32_t mWindow;
  const int32_t mStreamId;
  const std::chrono::nanoseconds mFrameInterval;

  std::mutex mMutex;
  std::condition_variable mWake;
  bool mStop = false;      // guarded by mMutex
  bool mLost = false;      // written by the thread; read by the destructor after the join
  std::thread mThread;     // last: started when everything it uses exists
};
