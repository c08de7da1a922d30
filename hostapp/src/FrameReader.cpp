/*
 * next() reads the four length bytes and then the body through readFully(), which serves bytes
 * left in the read-ahead buffer before calling the source. Bytes leave that buffer only through
 * takeAhead(), so leftover bytes reach the following frame in order.
 */
#include "FrameReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

FrameReader::FrameReader(Source source) : mSource(std::move(source)) {}

std::size_t FrameReader::takeAhead(char* buffer, std::size_t size) {
  const std::size_t n = std::min(size, mAheadEnd - mAheadStart);
  if (n > 0) std::memcpy(buffer, mAhead.get() + mAheadStart, n);
  mAheadStart += n;
  return n;
}

std::size_t FrameReader::readFully(char* buffer, std::size_t size, bool& error) {
  error = false;
  std::size_t have = takeAhead(buffer, size);
  while (have < size) {
    const std::size_t want = size - have;
    // A whole block goes straight to its place; anything shorter reads a block ahead.
    const bool direct = want >= kReadBlockBytes;
    if (!direct && !mAhead) mAhead.reset(new char[kReadBlockBytes]);
    long got = direct ? mSource(buffer + have, want) : mSource(mAhead.get(), kReadBlockBytes);
    if (got == 0) break;
    if (got < 0) {
      error = true;
      break;
    }
    if (direct) {
      have += static_cast<std::size_t>(got);
    } else {
      // A read happens only after takeAhead() has emptied the buffer, so the new block replaces it
      // from the start.
      mAheadStart = 0;
      mAheadEnd = static_cast<std::size_t>(got);
      have += takeAhead(buffer + have, want);
    }
  }
  return have;
}

FrameReader::Result FrameReader::next(std::string& body) {
  body.clear();
  mLastLength = 0;
  mLastReceived = 0;

  char header[sizeof(std::uint32_t)];
  bool error = false;
  std::size_t got = readFully(header, sizeof header, error);
  // With fewer than four bytes, an error takes precedence over the end of input.
  if (got < sizeof header) return error ? Result::ReadError : Result::EndOfInput;
  std::uint32_t length = 0;
  std::memcpy(&length, header, sizeof length);  // the browser writes its own byte order
  mLastLength = length;
  if (length == 0) return Result::ZeroLength;
  if (length > kMaxIncomingMessageBytes) return Result::TooLong;

  while (body.size() < length) {
    std::size_t want = std::min<std::size_t>(kReadBlockBytes, length - body.size());
    std::size_t start = body.size();
    body.resize(start + want);
    std::size_t arrived = readFully(&body[start], want, error);
    body.resize(start + arrived);
    if (arrived < want) {
      mLastReceived = body.size();
      body.clear();
      return error ? Result::ReadError : Result::TruncatedBody;
    }
  }
  mLastReceived = body.size();
  return Result::Message;
}
