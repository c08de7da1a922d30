#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

// The media frame: the text that carries one video packet to the page over the media socket.
// A JSON object whose values are all strings, written by hand with a fixed key order and spacing
// that every reader of the format relies on:
//   remote:  {"isPreview":"0","id":"<stream>", "length":"<bytes>", "packetType":"<1|2>",
//            "userId":"<user>", "content":"<base64>"}
//   preview: {"isPreview":"1","id":"<stream>", "length":"<bytes>", "packet_num":"<0..999>",
//            "packetType":"1", "userId":"<user>", "content":"<base64>"}
// (each on one line, no line break). No value ever needs escaping: digits, '-' and Base64 only.
//
// Stateless; any thread. The callers check `length` (0 or more, within their bound) and that
// `data` holds `length` bytes. Each builder replaces the content of `out` and keeps its capacity,
// so a caller that passes the same string for every frame allocates only when a frame is larger
// than any before.
class MediaFrame {
 public:
  MediaFrame() = delete;

  // Bytes of the zero-terminated Base64 text of `length` bytes: (length + 2) / 3 * 4 + 1.
  static std::size_t base64BufferSize(std::size_t length);
  // Standard Base64 (RFC 4648 section 4, with padding, no line breaks) appended to `out`.
  static void appendBase64(const uint8_t* data, std::size_t length, std::string& out);

  // The head of a remote frame as remoteHead() wrote it: numbers and the format's own text, no
  // byte from outside, so a log line shows it as it is (a line per packet: the free-text masking
  // of a variable's text would cost more than the packet's whole way to the socket). Made only by
  // remoteHead(); it views `out`, so it is logged before the frame grows.
  class Head {
   public:
    void writeLogText(std::ostream& out) const { out << mText; }

   private:
    friend class MediaFrame;
    explicit Head(std::string_view text) : mText(text) {}
    std::string_view mText;
  };

  // The remote frame up to and including the user id (no closing quote): what the sink logs.
  static Head remoteHead(int32_t streamId, int32_t userId, int32_t length, int32_t mediaType,
                         std::string& out);
  // Appends the content and the end to a frame begun by remoteHead().
  static void finishFrame(const uint8_t* data, int32_t length, std::string& frame);
  static void preview(int32_t streamId, int32_t userId, const uint8_t* data, int32_t length,
                      int32_t packetNumber, std::string& out);
};
