#include "FrameReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

FrameReader::FrameReader(Source source) : mSource(std::move(source)) {}

std::size_t FrameReader::readFully(char* buffer, std::size_t size, bool& error) {
  std::size_t have = 0;
  error = false;
  while (have < size) {
    long got = mSource(buffer + have, size - have);
    if (got == 0) break;
    if (got < 0) {
      error = true;
      break;
    }
    have += static_cast<std::size_t>(got);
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
