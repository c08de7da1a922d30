#include "MediaFrame.h"

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr const char kContentKey[] = "\", \"content\":\"";
constexpr const char kEnd[] = "\"}";
}  // namespace

std::size_t MediaFrame::base64BufferSize(std::size_t length) { return (length + 2) / 3 * 4 + 1; }

void MediaFrame::appendBase64(const uint8_t* data, std::size_t length, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + base64BufferSize(length) - 1);
  char* dst = &out[start];
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    *dst++ = kAlphabet[(group >> 18) & 0x3f];
    *dst++ = kAlphabet[(group >> 12) & 0x3f];
    *dst++ = kAlphabet[(group >> 6) & 0x3f];
    *dst++ = kAlphabet[group & 0x3f];
  }
  const std::size_t rest = length - i;
  if (rest > 0) {
    uint32_t group = uint32_t{data[i]} << 16;
    if (rest == 2) group |= uint32_t{data[i + 1]} << 8;
    *dst++ = kAlphabet[(group >> 18) & 0x3f];
    *dst++ = kAlphabet[(group >> 12) & 0x3f];
    *dst++ = rest == 2 ? kAlphabet[(group >> 6) & 0x3f] : '=';
    *dst++ = '=';
  }
}

std::string MediaFrame::remoteHead(int32_t streamId, int32_t userId, int32_t length,
                                   int32_t mediaType) {
  std::string head = "{\"isPreview\":\"0\",\"id\":\"";
  head += std::to_string(streamId);
  head += "\", \"length\":\"";
  head += std::to_string(length);
  head += "\", \"packetType\":\"";
  head += std::to_string(mediaType);
  head += "\", \"userId\":\"";
  head += std::to_string(userId);
  return head;
}

std::string MediaFrame::remote(std::string head, const uint8_t* data, int32_t length) {
  const std::size_t bytes = static_cast<std::size_t>(length);
  head.reserve(head.size() + sizeof kContentKey + base64BufferSize(bytes) + sizeof kEnd);
  head += kContentKey;
  appendBase64(data, bytes, head);
  head += kEnd;
  return head;
}

std::string MediaFrame::preview(int32_t streamId, int32_t userId, const uint8_t* data,
                                int32_t length, int32_t packetNumber) {
  const std::size_t bytes = static_cast<std::size_t>(length);
  std::string frame;
  frame.reserve(128 + base64BufferSize(bytes));
  frame += "{\"isPreview\":\"1\",\"id\":\"";
  frame += std::to_string(streamId);
  frame += "\", \"length\":\"";
  frame += std::to_string(length);
  frame += "\", \"packet_num\":\"";
  frame += std::to_string(packetNumber);
  frame += "\", \"packetType\":\"1\", \"userId\":\"";
  frame += std::to_string(userId);
  frame += kContentKey;
  appendBase64(data, bytes, frame);
  frame += kEnd;
  return frame;
}
