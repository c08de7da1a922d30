#pragma once

#include "LogThrottle.h"

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>

// An output stream that turns what a library writes, line by line, into warnings in our own log
// file, so that the library never writes to standard error: a standard error that nobody reads
// would block the writing thread once its pipe is full. Since outside peers cause them, lines are
// shortened as every line showing outside input is (LogRedaction) and kept to a few per second,
// with a count of those left out.
//
// Threads: one writer at a time (the library's logger holds its own lock while it writes).
class LibraryLogStream : private std::streambuf {
 public:
  // Bounds the memory of one line; the library's lines are a sentence long.
  static constexpr std::size_t kMaxLineBytes = 64u << 10;
  static constexpr std::size_t kLinesPerSecond = 5;

  // `source` starts every line ("WebSocket++").
  explicit LibraryLogStream(std::string source);

  LibraryLogStream(const LibraryLogStream&) = delete;
  LibraryLogStream& operator=(const LibraryLogStream&) = delete;

  std::ostream& stream() { return mStream; }

 private:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  void put(char c);
  void endLine();

  const std::string mSource;
  std::string mLine;
  LogThrottle mThrottle;
  std::ostream mStream;
};
