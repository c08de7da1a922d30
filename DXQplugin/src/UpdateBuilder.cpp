#include "UpdateBuilder.h"

#include "DirtyRects.h"
#include "PictureEncoding.h"
#include "UpdateHandshake.h"

#include <FreeImage.h>

namespace DXQ {

FB::VariantMap UpdateBuilder::makeUpdateRecord(int32_t x, int32_t y, int32_t width, int32_t height, FIBITMAP* picture,
                                               int32_t fullWidth, int32_t fullHeight) {
  return FB::VariantMap{{"media", encodeJpegBase64(picture)},
                        {"fullwidth", fullWidth},
                        {"fullheight", fullHeight},
                        {"x", x},
                        {"y", y},
                        {"width", width},
                        {"height", height}};
}

FB::VariantList UpdateBuilder::build(Picture picture, int updateType, int32_t fullWidth, int32_t fullHeight) {
  FB::VariantList records;
  if (!picture) return records;
  if (mPrevious && updateType == UpdateHandshake::kChangedRects) {
    // Pictures of different sizes come back as one region over the whole picture.
    for (const DirtyRect& r : computeDirtyRects(picture.get(), mPrevious.get())) {
      Picture region(FreeImage_Copy(picture.get(), r.left, r.top, r.right, r.bottom));
      if (!region) continue;
      records.emplace_back(
          makeUpdateRecord(r.left, r.top, r.right - r.left, r.bottom - r.top, region.get(), fullWidth, fullHeight));
    }
  } else {
    records.emplace_back(makeUpdateRecord(0, 0, static_cast<int32_t>(FreeImage_GetWidth(picture.get())),
                                          static_cast<int32_t>(FreeImage_GetHeight(picture.get())), picture.get(),
                                          fullWidth, fullHeight));
  }
  mPrevious = std::move(picture);
  return records;
}

}  // namespace DXQ
