#include "PictureEncoding.h"

#include "PictureEncoder.h"

#include <TLBase64.h>

namespace DXQ {

std::string base64Encode(const uint8_t* bytes, size_t length) { return TLBase64::encode(bytes, length); }

std::string encodeJpegBase64(FIBITMAP* picture) { return PictureEncoder().encode(picture); }

std::optional<std::string> encodeJpegBase64Region(FIBITMAP* picture, int32_t left, int32_t top, int32_t right,
                                                  int32_t bottom) {
  return PictureEncoder().encodeRegion(picture, left, top, right, bottom);
}

}  // namespace DXQ
