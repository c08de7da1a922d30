#pragma once

#include "Picture.h"

#include <cstdint>

namespace DXQ {

// What a sharing run takes its pictures from: the shared monitor or window. Used by the one
// sharing thread that owns it.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // One 24-bit picture of the shared content, `width` x `height` unless the source keeps a size
  // of its own; null when no picture can be taken now (the run tries again later).
  [[nodiscard]] virtual Picture capture(int32_t width, int32_t height) = 0;
};

}  // namespace DXQ
