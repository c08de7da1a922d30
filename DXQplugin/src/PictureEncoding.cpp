#include "PictureEncoding.h"

#include "Picture.h"

#include <FreeImage.h>
#include <turbojpeg.h>

#include <memory>
#include <optional>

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

namespace {

// TurboJPEG reads FreeImage's own 24-bit rows (blue, green, red; bottom-up) without a conversion
// pass and with the same codec, settings and output FreeImage's JPEG writer gives at this
// quality (4:2:0, accurate DCT, standard tables). Empty when the picture has another layout.
// Compresses the region given in rows from the top; it lies inside the picture.
std::optional<std::string> encodeWithTurboJpeg(FIBITMAP* picture, int32_t left, int32_t top, int32_t right,
                                               int32_t bottom) {
  if (FreeImage_GetImageType(picture) != FIT_BITMAP || FreeImage_GetBPP(picture) != 24 ||
      FreeImage_GetRedMask(picture) != FI_RGBA_RED_MASK || FI_RGBA_RED != 2) {
    return std::nullopt;
  }
  std::unique_ptr<void, decltype(&tjDestroy)> handle(tjInitCompress(), &tjDestroy);
  if (!handle) return std::nullopt;
  const int32_t height = static_cast<int32_t>(FreeImage_GetHeight(picture));
  const unsigned pitch = FreeImage_GetPitch(picture);
  // Bottom-up rows: the region's first row in memory is its bottom one.
  const BYTE* first = FreeImage_GetBits(picture) + static_cast<size_t>(height - bottom) * pitch + static_cast<size_t>(left) * 3;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int failed = tjCompress2(handle.get(), first, right - left, static_cast<int>(pitch), bottom - top, TJPF_BGR, &jpeg,
                                 &size, TJSAMP_420, kJpegQuality, TJFLAG_BOTTOMUP | TJFLAG_ACCURATEDCT);
  std::unique_ptr<unsigned char, decltype(&tjFree)> owned(jpeg, &tjFree);
  if (failed || size == 0) return std::nullopt;
  return base64Encode(jpeg, size);
}

std::string encodeWithFreeImage(FIBITMAP* picture) {
  std::unique_ptr<FIMEMORY, decltype(&FreeImage_CloseMemory)> stream(FreeImage_OpenMemory(), &FreeImage_CloseMemory);
  if (!stream) return {};
  if (!FreeImage_SaveToMemory(FIF_JPEG, picture, stream.get(), kJpegQuality)) return {};
  BYTE* data = nullptr;
  DWORD size = 0;
  if (!FreeImage_AcquireMemory(stream.get(), &data, &size)) return {};
  return base64Encode(data, size);
}

}  // namespace

std::string encodeJpegBase64(FIBITMAP* picture) {
  if (!picture) return {};
  if (std::optional<std::string> text = encodeWithTurboJpeg(picture, 0, 0, static_cast<int32_t>(FreeImage_GetWidth(picture)),
                                                            static_cast<int32_t>(FreeImage_GetHeight(picture)))) {
    return *std::move(text);
  }
  return encodeWithFreeImage(picture);
}

std::optional<std::string> encodeJpegBase64Region(FIBITMAP* picture, int32_t left, int32_t top, int32_t right,
                                                  int32_t bottom) {
  if (!picture || left < 0 || top < 0 || left >= right || top >= bottom ||
      right > static_cast<int32_t>(FreeImage_GetWidth(picture)) ||
      bottom > static_cast<int32_t>(FreeImage_GetHeight(picture))) {
    return std::nullopt;
  }
  if (std::optional<std::string> text = encodeWithTurboJpeg(picture, left, top, right, bottom)) return text;
  const Picture region(FreeImage_Copy(picture, left, top, right, bottom));
  if (!region) return std::nullopt;
  return encodeJpegBase64(region.get());
}

}  // namespace DXQ
