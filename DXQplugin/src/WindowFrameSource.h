#pragma once

#include "FrameSource.h"

namespace DXQ {

// The pictures of the process's selected window for a window share, with the cursor drawn in,
// scaled to the size asked for at each capture (the aspect is not kept). Null while the window
// is minimised, unmapped or gone. Used by the window sharing thread.
class WindowFrameSource : public FrameSource {
 public:
  [[nodiscard]] Picture capture(int32_t width, int32_t height) override;
};

}  // namespace DXQ
