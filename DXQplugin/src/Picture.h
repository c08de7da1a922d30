#pragma once

#include <memory>

struct FIBITMAP;

namespace DXQ {

class PictureRecycler;

// Unloads the picture, or hands it back to the recycler that made it.
struct PictureDeleter {
  std::shared_ptr<PictureRecycler> recycler;  // null: unload
  void operator()(FIBITMAP* picture) const;
};
// A FreeImage picture owned by its holder.
using Picture = std::unique_ptr<FIBITMAP, PictureDeleter>;

}  // namespace DXQ
