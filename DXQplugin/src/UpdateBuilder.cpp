/*
 * Turns captured pictures into update records. build compares each picture with the one kept from
 * its last call and emits either one whole-picture record or one record per changed region, each
 * made by makeUpdateRecord. reclaimTexts later moves the records' Base64 texts back into a
 * recycler so their buffers can be reused.
 */
#include "UpdateBuilder.h"

#include "DirtyRects.h"
#include "TextRecycler.h"
#include "UpdateHandshake.h"

#include <FreeImage.h>

namespace DXQ {

UpdateBuilder::UpdateBuilder(std::shared_ptr<TextRecycler> texts) : mEncoder(std::move(texts)) {}

void UpdateBuilder::reclaimTexts(FB::VariantList& records, TextRecycler& texts) {
  for (FB::variant& record : records) {
    if (!record.is<FB::VariantMap>()) continue;
    FB::VariantMap& fields = record.get<FB::VariantMap>();
    const auto media = fields.find("media");
    if (media != fields.end() && media->second.is<std::string>()) {
      // The text is moved out, so the record keeps only a moved-from string and must not be read
      // for its picture afterwards.
      texts.give(std::move(media->second.get<std::string>()));
    }
  }
}

FB::VariantMap UpdateBuilder::makeUpdateRecord(int32_t x, int32_t y, int32_t width, int32_t height, std::string media,
                                               int32_t fullWidth, int32_t fullHeight) {
  FB::VariantMap record{{"fullwidth", fullWidth}, {"fullheight", fullHeight}, {"x", x},
                        {"y", y},                 {"width", width},           {"height", height}};
  // Moved in, not listed above: an initializer list would copy the picture's text.
  record.emplace("media", std::move(media));
  return record;
}

FB::VariantList UpdateBuilder::build(Picture picture, int updateType, int32_t fullWidth, int32_t fullHeight) {
  FB::VariantList records;
  // An empty picture gives no records and leaves the previous picture as it was.
  if (!picture) return records;
  if (mPrevious && updateType == UpdateHandshake::kChangedRects) {
    // Pictures of different sizes come back as one region over the whole picture.
    for (const DirtyRect& r : computeDirtyRects(picture.get(), mPrevious.get())) {
      // Encoded in place: copying a whole-screen region would cost a fresh picture per frame.
      std::optional<std::string> media = mEncoder.encodeRegion(picture.get(), r.left, r.top, r.right, r.bottom);
      if (!media) continue;
      // Width and height come from the region's edges: left 100 and right 300 give a width of 200.
      records.emplace_back(makeUpdateRecord(r.left, r.top, r.right - r.left, r.bottom - r.top, *std::move(media),
                                            fullWidth, fullHeight));
    }
  } else {
    records.emplace_back(makeUpdateRecord(0, 0, static_cast<int32_t>(FreeImage_GetWidth(picture.get())),
                                          static_cast<int32_t>(FreeImage_GetHeight(picture.get())),
                                          mEncoder.encode(picture.get()),
                                          fullWidth, fullHeight));
  }
  // Kept only after encoding, so the next changed-rects pass compares against this picture.
  mPrevious = std::move(picture);
  return records;
}

}  // namespace DXQ
