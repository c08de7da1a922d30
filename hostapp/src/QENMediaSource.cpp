#include "QENMediaSource.h"

#include "MediaFrame.h"
#include "TLLogger.h"

#include <new>

namespace {
constexpr const char* kCategory = "qenmedia";
// The H.264 NAL header byte follows a four-byte start code.
constexpr int32_t kNalHeaderOffset = 4;
constexpr int32_t kNoNalType = -1;
// A frame buffer larger than this after use is given back rather than kept for the media
// thread's lifetime: ordinary frames of a call are far smaller, an occasional huge key frame is
// not worth holding on to.
constexpr std::size_t kMaxKeptFrameBytes = 1u << 20;

// The frame text of the calling media thread, reused for every packet: building a frame then
// allocates nothing, and the heap does not grow and shrink by a frame's size for every packet.
std::string& threadFrameBuffer() {
  thread_local std::string buffer;
  return buffer;
}

void releaseIfHuge(std::string& buffer) {
  if (buffer.capacity() > kMaxKeptFrameBytes) std::string().swap(buffer);
}
}  // namespace

QENMediaSource::QENMediaSource() { TL_DEBUG_LOG(kCategory, "QENMediaSource"); }

QENMediaSource::~QENMediaSource() {
  TL_DEBUG_LOG(kCategory, "~QENMediaSource");
  std::atomic_store(&mRouter, std::shared_ptr<MessageHandler>());
}

void QENMediaSource::setMessageHandler(std::shared_ptr<MessageHandler> router) {
  std::atomic_store(&mRouter, std::move(router));
}

bool QENMediaSource::acceptable(const char* what, const uint8_t* data, int32_t length) const {
  if (length < 0 || length > kMaxPacketBytes || (data == nullptr && length > 0)) {
    TL_WARN_LOG(kCategory, what << ": packet refused, length " << length
                                << (data == nullptr ? " without data" : ""));
    return false;
  }
  return true;
}

void QENMediaSource::forward(const std::string& frame) {
  std::shared_ptr<MessageHandler> router = std::atomic_load(&mRouter);
  if (router) router->handle(TARGET_MEDIA_SOCKET, frame);
}

void QENMediaSource::DataDecoded(int32_t, int32_t streamId, int32_t userId, const uint8_t* data,
                                 int32_t length, int32_t mediaType, int32_t) {
  if (mediaType != VNTR_QEN_QOE_MEDIA_VIDEO && mediaType != VNTR_QEN_QOE_MEDIA_CONTENT) return;
  if (!acceptable("DataDecoded", data, length)) return;
  try {
    // Only logged: a packet too short to hold the header byte is never read past its end.
    const int32_t nalType = length > kNalHeaderOffset ? (data[kNalHeaderOffset] & 0x1f) : kNoNalType;
    const std::size_t encodedSize = MediaFrame::base64BufferSize(static_cast<std::size_t>(length));
    if (encodedSize > kLargeEncodedSize) {
      TL_DEBUG_LOG(kCategory, "Encoded image length: " << encodedSize);
    }
    std::string& frame = threadFrameBuffer();
    const MediaFrame::Head head = MediaFrame::remoteHead(streamId, userId, length, mediaType, frame);
    TL_DEBUG_LOG(kCategory, head << " NAL Type " << nalType);
    MediaFrame::finishFrame(data, length, frame);
    forward(frame);
    releaseIfHuge(frame);
  } catch (const std::bad_alloc&) {
    TL_ERROR_LOG(kCategory, "DataDecoded: Unable to allocate memory ");
  }
}

void QENMediaSource::DataEncoded(int32_t, int32_t streamId, int32_t userId, const uint8_t* data,
                                 int32_t length, int32_t mediaType, int32_t) {
  if (mediaType != VNTR_QEN_QOE_MEDIA_VIDEO) return;
  if (!acceptable("DataEncoded", data, length)) return;
  try {
    const std::size_t encodedSize = MediaFrame::base64BufferSize(static_cast<std::size_t>(length));
    if (encodedSize > kLargeEncodedSize) {
      TL_DEBUG_LOG(kCategory, "Encoded image length: " << encodedSize);
    }
    // The SDK does not overlap DataEncoded calls; the atomic only keeps the counter well-defined
    // should it ever do so (relaxed: the number orders nothing else).
    const int32_t number = mPacketCounter.load(std::memory_order_relaxed);
    std::string& frame = threadFrameBuffer();
    MediaFrame::preview(streamId, userId, data, length, number, frame);
    mPacketCounter.store(number + 1 == kPacketNumberWrap ? 0 : number + 1, std::memory_order_relaxed);
    forward(frame);
    releaseIfHuge(frame);
  } catch (const std::bad_alloc&) {
    TL_ERROR_LOG(kCategory, "DataEncoded: Unable to allocate memory \n");
  }
}

void QENMediaSource::VideoDataCaptured(int32_t, int32_t, int32_t length, int32_t, int32_t,
                                       int32_t) {
  TL_DEBUG_LOG(kCategory, "VideoDataCaptured. Length: " << length);
}

void QENMediaSource::VideoDataRendered(int32_t, int32_t, int32_t length, int32_t streamId, int32_t,
                                       int32_t) {
  TL_DEBUG_LOG(kCategory, "VideoDataRendered: StreamID: " << streamId << "; length: " << length);
}

void QENMediaSource::MicrophoneDataSent(int32_t, int32_t, int32_t, int32_t length, int32_t,
                                        int32_t) {
  TL_DEBUG_LOG(kCategory, "MicrophoneDataSent. Length: " << length);
}

void QENMediaSource::SpeakerDataReceived(int32_t, int32_t, int32_t, int32_t length, int32_t,
                                         int32_t) {
  TL_DEBUG_LOG(kCategory, "SpeakerDataReceived. Length: " << length);
}

void QENMediaSource::RTPPacketReceived(int32_t, int32_t streamId, int32_t, const uint8_t*,
                                       int32_t length, int32_t mediaType, int32_t) {
  TL_DEBUG_LOG(kCategory, "RTPPacketReceived: StreamID: " << streamId << "; length: " << length
                                                          << "; packet type: " << mediaType);
}

void QENMediaSource::RTPPacketSent(int32_t, int32_t streamId, int32_t, const uint8_t*,
                                   int32_t length, int32_t packetType, int32_t) {
  TL_DEBUG_LOG(kCategory, "RTPPacketSent: StreamID: " << streamId << "; length: " << length
                                                      << "; packet type: " << packetType);
}
