#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

struct FIBITMAP;

namespace DXQ {

// Keeps the 24-bit pictures of one size that a capturer's frames are converted into, so that a
// stream of frames reuses a few pictures instead of allocating (and faulting in) several MiB of
// fresh memory per frame. A picture made through it goes back to it when its holder drops it
// (its Picture's deleter holds the recycler), so the recycler lives as long as any of them.
//
// Any thread may take and give back; each call takes one lock.
class PictureRecycler {
 public:
  // The frame being made and the previous one it is compared with.
  static constexpr size_t kMaxKept = 2;

  PictureRecycler() = default;
  ~PictureRecycler();
  PictureRecycler(const PictureRecycler&) = delete;
  PictureRecycler& operator=(const PictureRecycler&) = delete;

  // A kept picture of that size with undefined pixels, else a new one; null without memory.
  FIBITMAP* take(int32_t width, int32_t height);
  // Keeps the picture while fewer than kMaxKept of the size last asked for are kept; unloads it
  // otherwise.
  void give(FIBITMAP* picture);

 private:
  std::mutex mMutex;
  std::vector<FIBITMAP*> mKept;  // guarded by mMutex
  int32_t mWidth = 0;            // guarded by mMutex
  int32_t mHeight = 0;           // guarded by mMutex
};

}  // namespace DXQ
