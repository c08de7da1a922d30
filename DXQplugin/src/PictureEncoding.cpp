/*
 * Thin wrappers: Base64 through TLBase64, and a fresh PictureEncoder per encodeJpegBase64 call.
 */
#include "PictureEncoding.h"

#include "PictureEncoder.h"

#include <TLBase64.h>

namespace DXQ {

std::string base64Encode(const uint8_t* bytes, size_t length) { return TLBase64::encode(bytes, length); }

std::string encodeJpegBase64(FIBITMAP* picture) { return PictureEncoder().encode(picture); }

}  // namespace DXQ
