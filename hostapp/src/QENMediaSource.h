#pragma once

#include "MessageHandler.h"
#include "QENMedia.h"

#include <atomic>
#include <cstdint>
#include <memory>

// The host program's media sink: the SDK hands it every encoded packet of the local camera
// (DataEncoded) and every received video and content packet (DataDecoded); each one of interest
// becomes one media frame (MediaFrame) sent through the router to the media socket (target 4).
// The other notifications are only logged.
//
// Threads: the notifications run on the SDK's media threads and never fail towards the SDK; a
// packet that cannot be forwarded is logged and lost. setMessageHandler() may replace the router
// while media flows: the router is swapped and read atomically. Preview frames are numbered 0 to
// 999 and then from 0 again, in the order of the DataEncoded calls.
class QENMediaSource : public QENMedia {
 public:
  // A compressed video packet is far smaller; its Base64 frame would exceed what a page takes.
  static constexpr int32_t kMaxPacketBytes = 16 << 20;
  static constexpr int32_t kPacketNumberWrap = 1000;
  // The Base64 size above which a forwarded packet is noted in the log.
  static constexpr std::size_t kLargeEncodedSize = 100000;

  QENMediaSource();
  ~QENMediaSource() override;

  QENMediaSource(const QENMediaSource&) = delete;
  QENMediaSource& operator=(const QENMediaSource&) = delete;

  void setMessageHandler(std::shared_ptr<MessageHandler> router);

  void VideoDataCaptured(int32_t coreHandle, int32_t callHandle, int32_t length, int32_t width,
                         int32_t height, int32_t timestamp) override;
  void VideoDataRendered(int32_t coreHandle, int32_t callHandle, int32_t length, int32_t streamId,
                         int32_t width, int32_t height) override;
  void MicrophoneDataSent(int32_t coreHandle, int32_t callHandle, int32_t channel, int32_t length,
                          int32_t sampleRate, int32_t timestamp) override;
  void SpeakerDataReceived(int32_t coreHandle, int32_t callHandle, int32_t channel, int32_t length,
                           int32_t sampleRate, int32_t timestamp) override;
  void DataEncoded(int32_t coreHandle, int32_t streamId, int32_t userId, const uint8_t* data,
                   int32_t length, int32_t mediaType, int32_t timestamp) override;
  void DataDecoded(int32_t coreHandle, int32_t streamId, int32_t userId, const uint8_t* data,
                   int32_t length, int32_t mediaType, int32_t timestamp) override;
  void RTPPacketReceived(int32_t coreHandle, int32_t streamId, int32_t payloadType,
                         const uint8_t* packet, int32_t length, int32_t mediaType,
                         int32_t sequenceNumber) override;
  void RTPPacketSent(int32_t coreHandle, int32_t streamId, int32_t payloadType,
                     const uint8_t* packet, int32_t length, int32_t packetType,
                     int32_t sequenceNumber) override;

 private:
  // False (with a log line) for a packet the sink must not read.
  bool acceptable(const char* what, const uint8_t* data, int32_t length) const;
  void forward(const std::string& frame);

  std::shared_ptr<MessageHandler> mRouter;  // read and written only through std::atomic_load/store
  std::atomic<int32_t> mPacketCounter{0};
};
