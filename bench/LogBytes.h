#pragma once
// Shared by the benchmarks that check a log file's growth.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// The bytes of a log file's lines: up to its end or its first NUL byte, so that a file with a
// tail of zeros does not count it as logged.
inline uint64_t logLineBytes(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  std::vector<char> block(1 << 20);
  uint64_t bytes = 0;
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), file);
    const auto end = block.begin() + static_cast<std::ptrdiff_t>(got);
    const auto nul = std::find(block.begin(), end, '\0');
    bytes += static_cast<uint64_t>(nul - block.begin());
    if (got < block.size() || nul != end) break;
  }
  std::fclose(file);
  return bytes;
}

// The lines of a log file that contain `needle` (a zero tail, which a mapped file may have, holds
// none of them).
inline uint64_t logLines(const std::string& path, const std::string& needle) {
  std::ifstream file(path, std::ios::binary);
  uint64_t lines = 0;
  for (std::string line; std::getline(file, line);) {
    if (line.find(needle) != std::string::npos) ++lines;
  }
  return lines;
}

}  // namespace bench
