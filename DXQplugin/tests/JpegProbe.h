#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <memory>
#include <string>

// Test helpers that read back what the plug-in sends: Base64 text and the JPEG inside it.
namespace DXQ {
namespace test {

inline std::string decodeBase64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<uint32_t>(alphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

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
