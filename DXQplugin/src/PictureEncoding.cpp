#include "PictureEncoding.h"

#include <FreeImage.h>

#include <memory>

namespace DXQ {

std::string base64Encode(const uint8_t* bytes, size_t length) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out((length + 2) / 3 * 4, '\0');
  char* o = out.data();
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    *o++ = kAlphabet[(group >> 18) & 63];
    *o++ = kAlphabet[(group >> 12) & 63];
    *o++ = kAlphabet[(group >> 6) & 63];
    *o++ = kAlphabet[group & 63];
  }
  const size_t rest = length - i;
  if (rest > 0) {
    const uint32_t group = (uint32_t{bytes[i]} << 16) | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    *o++ = kAlphabet[(group >> 18) & 63];
    *o++ = kAlphabet[(group >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    *o++ = '=';
  }
  return out;
}

std::string encodeJpegBase64(FIBITMAP* picture) {
  if (!picture) return {};
  std::unique_ptr<FIMEMORY, decltype(&FreeImage_CloseMemory)> stream(FreeImage_OpenMemory(), &FreeImage_CloseMemory);
  if (!stream) return {};
  if (!FreeImage_SaveToMemory(FIF_JPEG, picture, stream.get(), kJpegQuality)) return {};
  BYTE* data = nullptr;
  DWORD size = 0;
  if (!FreeImage_AcquireMemory(stream.get(), &data, &size)) return {};
  return base64Encode(data, size);
}

}  // namespace DXQ
