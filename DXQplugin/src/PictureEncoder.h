#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct FIBITMAP;

namespace DXQ {

class TextRecycler;

// Turns pictures into the JPEG Base64 text sent to the page, as encodeJpegBase64 describes it,
// and keeps its JPEG compressor and output buffer from one
// call to the next: making a compressor and growing its output by doubling cost about as much as
// compressing a whole screen, so a sharing run keeps one encoder for all its frames.
//
// Used by one thread at a time (the sharing loop that owns it); no picture is kept or released.
class PictureEncoder {
 public:
  // With `texts`, each text is written into a buffer taken from it (see TextRecycler).
  explicit PictureEncoder(std::shared_ptr<TextRecycler> texts = nullptr);
  ~PictureEncoder();
  PictureEncoder(const PictureEncoder&) = delete;
  PictureEncoder& operator=(const PictureEncoder&) = delete;

  // encodeJpegBase64 of the picture.
  [[nodiscard]] std::string encode(FIBITMAP* picture);
  // The region of the picture in columns left .. right - 1 and rows top .. bottom - 1 (rows
  // counted from the top, as FreeImage_Copy counts them) as encode() gives it for a copy of that
  // region; a 24-bit picture's region is compressed in place, without the copy. Empty (no text)
  // when the region is empty, leaves the picture or cannot be copied; "" when the copy cannot be
  // encoded.
  [[nodiscard]] std::optional<std::string> encodeRegion(FIBITMAP* picture, int32_t left, int32_t top, int32_t right,
                                                        int32_t bottom);

 private:
  // The region compressed straight from a 24-bit picture's rows; nothing for other layouts or
  // when compression fails.
  std::optional<std::string> compress(FIBITMAP* picture, int32_t left, int32_t top, int32_t right, int32_t bottom);

  std::unique_ptr<void, int (*)(void*)> mCompressor;  // made at the first 24-bit picture
  // Room for the worst-case JPEG of the largest region so far, so compression never reallocates;
  // only the pages that a JPEG actually fills are ever touched.
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> mOutput;
  unsigned long mOutputBytes = 0;
  const std::shared_ptr<TextRecycler> mTexts;  // null: every text is new
};

}  // namespace DXQ
