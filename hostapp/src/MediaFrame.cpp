/*
 * Builds frame text into the caller's string. remoteHead() writes the remote fields and
 * finishFrame() adds the Base64 content and the closing brace, while preview() writes its own
 * fields and then calls finishFrame() itself.
 */
#include "MediaFrame.h"

#include "TLBase64.h"

namespace {
// Closes the user id's quote and opens the content value, since every head ends inside the user id
// string.
constexpr const char kContentKey[] = "\", \"content\":\"";
constexpr const char kEnd[] = "\"}";
}  // namespace

std::size_t MediaFrame::base64BufferSize(std::size_t length) { return TLBase64::encodedLength(length) + 1; }

void MediaFrame::appendBase64(const uint8_t* data, std::size_t length, std::string& out) {
  TLBase64::append(data, length, out);
}

MediaFrame::Head MediaFrame::remoteHead(int32_t streamId, int32_t userId, int32_t length,
                                       int32_t mediaType, std::string& out) {
  out.assign("{\"isPreview\":\"0\",\"id\":\"");
  out += std::to_string(streamId);
  out += "\", \"length\":\"";
  out += std::to_string(length);
  out += "\", \"packetType\":\"";
  out += std::to_string(mediaType);
  out += "\", \"userId\":\"";
  out += std::to_string(userId);
  return Head(out);
}

void MediaFrame::finishFrame(const uint8_t* data, int32_t length, std::string& frame) {
  const std::size_t bytes = static_cast<std::size_t>(length);
  // One reserve for the rest of the frame, counting both constants (sizeof includes each
  // terminating zero) and the Base64 text.
  frame.reserve(frame.size() + sizeof kContentKey + base64BufferSize(bytes) + sizeof kEnd);
  frame += kContentKey;
  appendBase64(data, bytes, frame);
  frame += kEnd;
}

void MediaFrame::preview(int32_t streamId, int32_t userId, const uint8_t* data, int32_t length,
                         int32_t packetNumber, std::string& out) {
  out.assign("{\"isPreview\":\"1\",\"id\":\"");
  out += std::to_string(streamId);
  out += "\", \"length\":\"";
  out += std::to_string(length);
  out += "\", \"packet_num\":\"";
  out += std::to_string(packetNumber);
  out += "\", \"packetType\":\"1\", \"userId\":\"";
  out += std::to_string(userId);
  finishFrame(data, length, out);
}
