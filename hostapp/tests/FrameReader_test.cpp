#include "FrameReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string lengthBytes(std::uint32_t length) {
  std::string bytes(sizeof length, '\0');
  std::memcpy(&bytes[0], &length, sizeof length);
  return bytes;
}

// Serves `data` in pieces of at most `piece` bytes, then the end of input (or an error).
struct MemorySource {
  std::string data;
  std::size_t piece;
  bool failAtEnd = false;
  std::size_t at = 0;
  long operator()(char* buffer, std::size_t size) {
    if (at == data.size()) return failAtEnd ? -1 : 0;
    std::size_t n = std::min({size, piece, data.size() - at});
    std::memcpy(buffer, data.data() + at, n);
    at += n;
    return static_cast<long>(n);
  }
};

using R = FrameReader::Result;

// Fails if a frame is misread when the input arrives in small pieces or when bytes read ahead
// for one frame start the next, if a short or oversized frame is handed on as a message, or if
// the end of input is confused with an error.
TEST(FrameReaderTest, ReadsFramesAndStopsOnBadInput) {
  struct Case {
    const char* name;
    std::string bytes;
    bool failAtEnd;
    std::vector<std::string> messages;
    R end;
  };
  std::string big(200000, 'x');  // several read blocks
  const std::vector<Case> cases = {
      {"one message", lengthBytes(5) + "{\"a\"}", false, {"{\"a\"}"}, R::EndOfInput},
      {"two messages", lengthBytes(2) + "{}" + lengthBytes(3) + "[1]", false, {"{}", "[1]"}, R::EndOfInput},
      {"block-sized body", lengthBytes(static_cast<std::uint32_t>(big.size())) + big, false, {big}, R::EndOfInput},
      {"small body, then block-sized body", lengthBytes(2) + "{}" + lengthBytes(static_cast<std::uint32_t>(big.size())) + big,
       false, {"{}", big}, R::EndOfInput},
      {"zero length", lengthBytes(0) + lengthBytes(2) + "{}", false, {}, R::ZeroLength},
      {"empty input", "", false, {}, R::EndOfInput},
      {"one byte of a length", "\x01", false, {}, R::EndOfInput},
      {"three bytes of a length", std::string("\x01\x00\x00", 3), false, {}, R::EndOfInput},
      {"truncated body", lengthBytes(10) + "abc", false, {}, R::TruncatedBody},
      {"huge length", lengthBytes(0xFFFFFFFFu) + "abc", false, {}, R::TooLong},
      {"one above the limit", lengthBytes(FrameReader::kMaxIncomingMessageBytes + 1), false, {}, R::TooLong},
      {"error inside a body", lengthBytes(10) + "abc", true, {}, R::ReadError},
      {"error inside a length", "\x01", true, {}, R::ReadError},
  };
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      MemorySource source{c.bytes, piece, c.failAtEnd};
      FrameReader reader(std::ref(source));
      std::string body;
      for (const std::string& expected : c.messages) {
        ASSERT_EQ(reader.next(body), R::Message);
        EXPECT_EQ(body, expected);
      }
      EXPECT_EQ(reader.next(body), c.end);
      EXPECT_TRUE(body.empty());
    }
  }
}

// Fails if a length that promises far more than arrives makes the reader take more than the
// data that actually came (it must grow by blocks, not allocate the announced size).
TEST(FrameReaderTest, LyingLengthCostsOnlyWhatArrived) {
  MemorySource source{lengthBytes(FrameReader::kMaxIncomingMessageBytes) + "abc", 1 << 20};
  std::size_t largestRequest = 0;
  FrameReader reader([&](char* buffer, std::size_t size) {
    largestRequest = std::max(largestRequest, size);
    return source(buffer, size);
  });
  std::string body;
  EXPECT_EQ(reader.next(body), R::TruncatedBody);
  EXPECT_EQ(reader.lastReceived(), 3u);
  EXPECT_LE(largestRequest, FrameReader::kReadBlockBytes);
}

}  // namespace
