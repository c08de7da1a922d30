#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace DXQ {

// Keeps the buffers of a sharing run's update texts (each region's JPEG in Base64, ~700 KiB for a
// whole screen) for the next frames, so that the frame rate does not depend on whether the
// browser's allocator keeps freed blocks that large or gives them back to the system, to map and
// fault them in again, zeroed, at the next frame. A text is given back only once nothing reads it
// any more (the page has had its update), so a buffer is never handed out while its text is in use.
//
// Any thread may take and give back; each call takes one lock.
class TextRecycler {
 public:
  // The texts of one update (one per changed region) and of the one still being delivered.
  static constexpr size_t kMaxKept = 8;

  TextRecycler() = default;
  TextRecycler(const TextRecycler&) = delete;
  TextRecycler& operator=(const TextRecycler&) = delete;

  // An empty text with the room of one given back, else a new one.
  [[nodiscard]] std::string take();
  // Keeps the text's room while fewer than kMaxKept are kept.
  void give(std::string text);

 private:
  std::mutex mMutex;
  std::vector<std::string> mKept;  // guarded by mMutex
};

}  // namespace DXQ
