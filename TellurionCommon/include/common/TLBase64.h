#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Standard Base64 (RFC 4648 section 4: its alphabet, "=" padding, no line breaks), the encoding
// of every binary payload sent to a page: video packets over the media socket, shared-screen
// pictures. Bulk text is made twelve bytes to sixteen characters per step where the processor
// allows it (checked at run time), so a frame of several hundred KiB costs a fraction of its
// compression.
//
// Thread: any; no state.
class TLBase64 {
 public:
  TLBase64() = delete;

  // Characters of the text of `length` bytes: (length + 2) / 3 * 4.
  static std::size_t encodedLength(std::size_t length);
  // Appends the text of `length` bytes at `data` to `out`, growing it once; `out` is never
  // zero-filled beforehand.
  static void append(const uint8_t* data, std::size_t length, std::string& out);
  // The text alone; "" for no bytes.
  static std::string encode(const uint8_t* data, std::size_t length);
};
