/*
 * Recycles 24-bit pictures of the size last asked for: take hands back a kept one or allocates
 * outside the lock, and give keeps a matching picture up to kMaxKept and unloads anything else.
 */
#include "PictureRecycler.h"

#include <FreeImage.h>

namespace DXQ {

PictureRecycler::~PictureRecycler() {
  for (FIBITMAP* picture : mKept) FreeImage_Unload(picture);
}

FIBITMAP* PictureRecycler::take(int32_t width, int32_t height) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (width != mWidth || height != mHeight) {
      // A new size: the kept ones will not fit again soon.
      for (FIBITMAP* picture : mKept) FreeImage_Unload(picture);
      mKept.clear();
      mWidth = width;
      mHeight = height;
    }
    if (!mKept.empty()) {
      FIBITMAP* picture = mKept.back();
      mKept.pop_back();
      return picture;
    }
  }
  return FreeImage_Allocate(width, height, 24);
}

void PictureRecycler::give(FIBITMAP* picture) {
  if (!picture) return;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // A picture of an older size, another depth, or past the limit is unloaded outside the lock.
    if (mKept.size() < kMaxKept && FreeImage_GetBPP(picture) == 24 &&
        static_cast<int32_t>(FreeImage_GetWidth(picture)) == mWidth &&
        static_cast<int32_t>(FreeImage_GetHeight(picture)) == mHeight) {
      mKept.push_back(picture);
      return;
    }
  }
  FreeImage_Unload(picture);
}

}  // namespace DXQ
