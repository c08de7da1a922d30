#pragma once

#include <memory>

struct FIBITMAP;

namespace DXQ {

struct PictureDeleter {
  void operator()(FIBITMAP* picture) const;
};
// A FreeImage picture owned by its holder.
using Picture = std::unique_ptr<FIBITMAP, PictureDeleter>;

}  // namespace DXQ
