#pragma once

#include "Picture.h"
#include "PictureEncoder.h"

#include <FBVariant.h>

#include <cstdint>
#include <memory>
#include <string>

struct FIBITMAP;

namespace DXQ {

class TextRecycler;

// Turns the pictures of one sharing run into the update records "onupdate" carries: the whole
// picture, or one record per changed region against the picture before. Keeps that previous
// picture for the run, and one encoder for all its pictures. Used by one sharing thread.
class UpdateBuilder {
 public:
  // With `texts`, the records' pictures are written into buffers taken from it; hand the records
  // back through reclaimTexts once the page has seen them.
  explicit UpdateBuilder(std::shared_ptr<TextRecycler> texts = nullptr);

  // The records for `picture`, which then becomes the previous picture. The first picture of a
  // run, every picture under `updateType` 2 and a picture whose size differs from the one before
  // are sent whole (x and y 0, its own width and height); otherwise one record per changed
  // region, top to bottom, and none when nothing changed. A region that cannot be copied is left
  // out. `fullWidth` and `fullHeight` are the configured size the records report.
  FB::VariantList build(Picture picture, int updateType, int32_t fullWidth, int32_t fullHeight);

  // {"media": the picture's JPEG in Base64, "fullwidth", "fullheight", "x", "y", "width",
  // "height"}.
  static FB::VariantMap makeUpdateRecord(int32_t x, int32_t y, int32_t width, int32_t height, std::string media,
                                         int32_t fullWidth, int32_t fullHeight);
  // Gives the picture texts of records that build() made back to `texts`; call it only when
  // nothing reads them any more. Anything else in the list is left alone.
  static void reclaimTexts(FB::VariantList& records, TextRecycler& texts);

 private:
  Picture mPrevious;
  PictureEncoder mEncoder;
};

}  // namespace DXQ
