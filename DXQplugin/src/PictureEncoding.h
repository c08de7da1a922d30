#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct FIBITMAP;

namespace DXQ {

// JPEG quality of every picture sent to the page (FreeImage's save flags read 1..100 as quality).
constexpr int kJpegQuality = 75;

// The picture as a JPEG file in Base64 text, without prefix or line break; "" when FreeImage
// cannot save it. The picture is not released. Keeps no state: any thread may call it (a stream
// of pictures is encoded faster through one PictureEncoder).
[[nodiscard]] std::string encodeJpegBase64(FIBITMAP* picture);

// The region of the picture in columns left .. right - 1 and rows top .. bottom - 1 (rows counted
// from the top, as FreeImage_Copy counts them) as encodeJpegBase64 gives it for a copy of that
// region; a 24-bit picture's region is compressed in place, without the copy. Empty (no text)
// when the region is empty, leaves the picture or cannot be copied; "" when the copy cannot be
// encoded. Keeps no state: any thread may call it (see PictureEncoder for a stream of regions).
[[nodiscard]] std::optional<std::string> encodeJpegBase64Region(FIBITMAP* picture, int32_t left, int32_t top, int32_t right,
                                                 int32_t bottom);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks); "" for no bytes.
[[nodiscard]] std::string base64Encode(const uint8_t* bytes, size_t length);

}  // namespace DXQ
