#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct FIBITMAP;

namespace DXQ {

// JPEG quality of every picture sent to the page (FreeImage's save flags read 1..100 as quality).
constexpr int kJpegQuality = 75;

// The picture as a JPEG file in Base64 text, without prefix or line break; "" when FreeImage
// cannot save it. The picture is not released. Keeps no state: any thread may call it (a stream
// of pictures is encoded faster through one PictureEncoder).
[[nodiscard]] std::string encodeJpegBase64(FIBITMAP* picture);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks); "" for no bytes.
[[nodiscard]] std::string base64Encode(const uint8_t* bytes, size_t length);

}  // namespace DXQ
