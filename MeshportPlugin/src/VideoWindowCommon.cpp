#include "VideoWindowCommon.h"

#include "TLRN_AVC_Event.h"

namespace {
// Every video window ever built in the process; only raised, so two windows never share a name,
// even for one stream. Main thread only.
int32_t gWindowCounter = 0;
}  // namespace

VideoWindowCommon::VideoWindowCommon(TLWindowHandle pluginWindow, VideoWindowEventHandler* handler,
                                     int32_t streamType, const std::string& streamId)
    : mStreamType(streamType),
      mName(nextName(streamType, streamId)),
      mEventHandler(handler),
      mPluginWindow(pluginWindow) {}

VideoWindowCommon::~VideoWindowCommon() = default;

TLWindowHandle VideoWindowCommon::getHWND() const { return mHandle; }

std::string VideoWindowCommon::nextName(int32_t streamType, const std::string& streamId) {
  ++gWindowCounter;
  return std::string(streamTypeName(streamType)) + "VideoWindow_" + streamId + "_" + std::to_string(gWindowCounter);
}
