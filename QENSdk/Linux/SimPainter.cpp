#include "SimPainter.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

// Distinct, saturated colours so that a sampled pixel tells the streams apart; the local camera
// (1), the first remote streams (2..) and content (100) all get different entries.
constexpr std::array<uint32_t, 8> kStreamColours = {0xC03030, 0x30A040, 0x3050D0, 0xD0A020,
                                                    0x9030B0, 0x20A0A0, 0xD06010, 0x707070};

// The bar is a sixteenth of the width wide and crosses the window in 64 frames.
constexpr uint32_t kBarDivisor = 16;
constexpr uint32_t kBarSteps = 64;

using GeometryReply = std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)>;
using ErrorReply = std::unique_ptr<xcb_generic_error_t, decltype(&std::free)>;

bool fill(xcb_connection_t* connection, uint32_t window, uint32_t gc, uint32_t colour,
          const xcb_rectangle_t& rect) {
  xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &colour);
  ErrorReply error(xcb_request_check(connection,
                                     xcb_poly_fill_rectangle_checked(connection, window, gc, 1, &rect)),
                   &std::free);
  return error == nullptr;
}

}  // namespace

void SimPainter::ConnectionCloser::operator()(xcb_connection_t* connection) const {
  xcb_disconnect(connection);
}

uint32_t SimPainter::colourOf(int32_t streamId) {
  const auto index = static_cast<uint32_t>(streamId) % kStreamColours.size();
  return kStreamColours[index];
}

std::unique_ptr<SimPainter> SimPainter::start(uint32_t window, int32_t streamId,
                                              int32_t framesPerSecond) {
  Connection connection(xcb_connect(nullptr, nullptr));
  // xcb_connect hands back an error object rather than null; it must still be disconnected.
  if (xcb_connection_has_error(connection.get()) != 0) {
    return nullptr;
  }
  return std::unique_ptr<SimPainter>(
      new SimPainter(std::move(connection), window, streamId, framesPerSecond));
}

SimPainter::SimPainter(Connection connection, uint32_t window, int32_t streamId,
                       int32_t framesPerSecond)
    : mConnection(std::move(connection)),
      mWindow(window),
      mStreamId(streamId),
      mFrameInterval(std::chrono::seconds(1) /
                     std::clamp(framesPerSecond, int32_t{1}, kMaxFramesPerSecond)),
      mThread(&SimPainter::run, this) {}

SimPainter::~SimPainter() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStop = true;
  }
  mWake.notify_all();
  mThread.join();
  if (!mLost) {
    // Back to the window's own background (the owner's black): the stream is no longer shown.
    // Checked, so that it is done when the owner gets control back; a window destroyed
    // meanwhile only yields an error, which is dropped.
    xcb_connection_t* connection = mConnection.get();
    ErrorReply ignored(xcb_request_check(connection, xcb_clear_area_checked(connection, 0, mWindow, 0, 0, 0, 0)),
                       &std::free);
  }
}

bool SimPainter::paintFrame(xcb_connection_t* connection, uint32_t window, uint32_t gc,
                            int32_t streamId, uint32_t frame) {
  GeometryReply geometry(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr), &std::free);
  if (!geometry) {
    return false;
  }
  const uint16_t width = geometry->width;
  const uint16_t height = geometry->height;
  const auto barWidth = static_cast<uint16_t>(std::max<uint32_t>(1, width / kBarDivisor));
  const auto barX = static_cast<int16_t>((frame % kBarSteps) * width / kBarSteps);
  return fill(connection, window, gc, colourOf(streamId), {0, 0, width, height}) &&
         fill(connection, window, gc, kBarColour, {barX, 0, barWidth, height});
}

void SimPainter::run() {
  xcb_connection_t* connection = mConnection.get();
  const uint32_t gc = xcb_generate_id(connection);
  const uint32_t noExposures = 0;
  ErrorReply gcError(xcb_request_check(connection,
                                       xcb_create_gc_checked(connection, gc, mWindow,
                                                             XCB_GC_GRAPHICS_EXPOSURES, &noExposures)),
                     &std::free);
  if (gcError) {
    mLost = true;
    return;
  }
  auto next = std::chrono::steady_clock::now();
  for (uint32_t frame = 0;; ++frame) {
    if (!paintFrame(connection, mWindow, gc, mStreamId, frame)) {
      mLost = true;
      break;
    }
    next += mFrameInterval;
    std::unique_lock<std::mutex> lock(mMutex);
    if (mWake.wait_until(lock, next, [this] { return mStop; })) {
      break;
    }
  }
  xcb_free_gc(connection, gc);
  xcb_flush(connection);
}
