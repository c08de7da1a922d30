/*
 * Turns FreeImage pictures into JPEG Base64 text by two routes. encode and encodeRegion first try
 * compress, which feeds a 24-bit picture's rows straight to a TurboJPEG compressor into an output
 * buffer that only grows. When compress declines, encode saves through FreeImage into a memory
 * stream, and encodeRegion first copies the region. The compressor and buffer persist between
 * calls, so one thread at a time uses an instance.
 */
#include "PictureEncoder.h"

#include "Picture.h"
#include "PictureEncoding.h"
#include "TextRecycler.h"

#include <TLBase64.h>

#include <FreeImage.h>
#include <turbojpeg.h>

#include <climits>

namespace DXQ {
namespace {

// The slower route saves the picture as JPEG at kJpegQuality into a memory stream, which the
// unique_ptr closes on every exit; any failing step answers an empty string.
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

PictureEncoder::PictureEncoder(std::shared_ptr<TextRecycler> texts)
    : mCompressor(nullptr, &tjDestroy), mOutput(nullptr, &tjFree), mTexts(std::move(texts)) {}

PictureEncoder::~PictureEncoder() = default;

// TurboJPEG reads FreeImage's own 24-bit rows (blue, green, red; bottom-up) without a conversion
// pass and with the same codec, settings and output FreeImage's JPEG writer gives at this
// quality (4:2:0, accurate DCT, standard tables). The region lies inside the picture.
std::optional<std::string> PictureEncoder::compress(FIBITMAP* picture, int32_t left, int32_t top, int32_t right,
                                                    int32_t bottom) {
  // Only 24-bit bitmaps stored blue, green, red (red at byte 2, as TJPF_BGR reads them) qualify;
  // any other picture sends the caller down the slower route.
  if (FreeImage_GetImageType(picture) != FIT_BITMAP || FreeImage_GetBPP(picture) != 24 ||
      FreeImage_GetRedMask(picture) != FI_RGBA_RED_MASK || FI_RGBA_RED != 2) {
    return std::nullopt;
  }
  // Made once, at the first qualifying picture; if it cannot be made, only this call falls back.
  if (!mCompressor) mCompressor.reset(tjInitCompress());
  if (!mCompressor) return std::nullopt;
  const int width = right - left;
  const int rows = bottom - top;
  const unsigned long worstCase = tjBufSize(width, rows, TJSAMP_420);
  // tjAlloc takes an int; a region whose worst case exceeds it goes the slower way.
  if (worstCase == static_cast<unsigned long>(-1) || worstCase > static_cast<unsigned long>(INT_MAX)) {
    return std::nullopt;
  }
  // The old buffer is freed and mOutputBytes zeroed before the larger allocation, so a failed
  // tjAlloc leaves no buffer rather than a stale size.
  if (worstCase > mOutputBytes) {
    mOutput.reset();
    mOutputBytes = 0;
    mOutput.reset(tjAlloc(static_cast<int>(worstCase)));
    if (!mOutput) return std::nullopt;
    mOutputBytes = worstCase;
  }
  // Example: in a 1080-row picture, rows 100..199 (top 100, bottom 200) begin at memory row 1080 -
  // 200 = 880, and TJFLAG_BOTTOMUP reads them upward.
  const int32_t height = static_cast<int32_t>(FreeImage_GetHeight(picture));
  const unsigned pitch = FreeImage_GetPitch(picture);
  // Bottom-up rows: the region's first row in memory is its bottom one.
  const BYTE* first = FreeImage_GetBits(picture) + static_cast<size_t>(height - bottom) * pitch + static_cast<size_t>(left) * 3;
  unsigned char* jpeg = mOutput.get();
  // With TJFLAG_NOREALLOC the JPEG must fit in this capacity, and size becomes the bytes written.
  unsigned long size = mOutputBytes;
  const int failed = tjCompress2(mCompressor.get(), first, width, static_cast<int>(pitch), rows, TJPF_BGR, &jpeg, &size,
                                 TJSAMP_420, kJpegQuality, TJFLAG_BOTTOMUP | TJFLAG_ACCURATEDCT | TJFLAG_NOREALLOC);
  if (failed || size == 0) return std::nullopt;
  // With a recycler the Base64 is appended to a taken buffer.
  std::string text = mTexts ? mTexts->take() : std::string();
  TLBase64::append(jpeg, size, text);
  return text;
}

std::string PictureEncoder::encode(FIBITMAP* picture) {
  if (!picture) return {};
  if (std::optional<std::string> text = compress(picture, 0, 0, static_cast<int32_t>(FreeImage_GetWidth(picture)),
                                                 static_cast<int32_t>(FreeImage_GetHeight(picture)))) {
    return *std::move(text);
  }
  // Reached for other layouts, oversized pictures or a failed compression.
  return encodeWithFreeImage(picture);
}

std::optional<std::string> PictureEncoder::encodeRegion(FIBITMAP* picture, int32_t left, int32_t top, int32_t right,
                                                        int32_t bottom) {
  // Null pictures, empty or inverted regions and regions outside the picture answer nothing before
  // either route is tried.
  if (!picture || left < 0 || top < 0 || left >= right || top >= bottom ||
      right > static_cast<int32_t>(FreeImage_GetWidth(picture)) ||
      bottom > static_cast<int32_t>(FreeImage_GetHeight(picture))) {
    return std::nullopt;
  }
  if (std::optional<std::string> text = compress(picture, left, top, right, bottom)) return text;
  // The copy's deleter has no recycler, so it is unloaded on return; its encode failure gives ""
  // rather than nothing.
  const Picture region(FreeImage_Copy(picture, left, top, right, bottom));
  if (!region) return std::nullopt;
  return encode(region.get());
}

}  // namespace DXQ
