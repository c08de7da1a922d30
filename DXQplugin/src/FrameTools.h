#pragma once

#include "CaptureTypes.h"
#include "Picture.h"

#include <cstdint>
#include <memory>

namespace DXQ {

// A 24-bit picture of the frame's pixels (FreeImage's rows bottom-up); null when FreeImage has no
// memory. With a recycler, the picture comes from it and goes back to it when dropped.
[[nodiscard]] Picture frameToPicture(const FrameView& frame, const std::shared_ptr<PictureRecycler>& recycler = {});

// The picture rescaled to exactly width x height with the Catmull-Rom filter (the aspect is not
// kept); the picture itself when it has that size already. Null on failure.
[[nodiscard]] Picture scalePicture(Picture picture, int32_t width, int32_t height);

// Blends the cursor's image into the frame with its hot spot at (x, y) of the frame; the parts
// outside the frame are left out.
void drawCursor(const FrameView& frame, const CursorImage& cursor, int32_t x, int32_t y);

}  // namespace DXQ
