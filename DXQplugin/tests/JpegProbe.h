#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <memory>
#include <string>

// A test helper that reads back what the plug-in sends: the JPEG inside its Base64 text (which
// tltest::decodeBase64 reads).
namespace DXQ {
namespace test {

using Bitmap = std::unique_ptr<FIBITMAP, decltype(&FreeImage_Unload)>;

// The JPEG file in `bytes` decoded; null when it is no JPEG.
inline Bitmap decodeJpeg(std::string bytes) {
  std::unique_ptr<FIMEMORY, decltype(&FreeImage_CloseMemory)> stream(
      FreeImage_OpenMemory(reinterpret_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())),
      &FreeImage_CloseMemory);
  return Bitmap(FreeImage_LoadFromMemory(FIF_JPEG, stream.get()), &FreeImage_Unload);
}

}  // namespace test
}  // namespace DXQ
