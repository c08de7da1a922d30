#pragma once

#include <string>

namespace tltest {

// The lines of the crash helper's "flood" mode, which its test checks one by one: thread `thread`'s
// line `number`, of 10 to about 4,000 bytes, so that lines cross the file's pages.
constexpr int kFloodThreads = 8;
constexpr int kFloodMessages = 2048;  // each thread's lines, logged over and over
inline std::string floodMessage(int thread, int number) {
  return "t" + std::to_string(thread) + "#" + std::to_string(number) + " " +
         std::string(static_cast<std::size_t>(10 + (number * 977 + thread * 131) % 3990), static_cast<char>('a' + thread));
}

}  // namespace tltest
