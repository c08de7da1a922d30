#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Reads native-messaging frames: a 4-byte length in the machine's byte order, then that many
// bytes of body. The body is read in blocks and grown as data arrives, so a length that promises
// more than the input holds costs no more memory than the input delivered.
//
// Short reads are made a block at a time into a buffer of the reader's own: a length and a small
// body (and whatever frames follow them) then arrive in one read of the source instead of two.
// Bytes read ahead belong to the next frames, so one reader must read the whole input.
//
// One thread at a time; the source is called on that thread.
class FrameReader {
 public:
  // Bounds the memory one incoming message may take; pages send commands of a few kilobytes.
  static constexpr std::uint32_t kMaxIncomingMessageBytes = 64u << 20;
  // Size of one read from the source.
  static constexpr std::size_t kReadBlockBytes = 64u << 10;

  // Reads at most `size` bytes into `buffer`: > 0 bytes read, 0 end of input, < 0 error.
  using Source = std::function<long(char* buffer, std::size_t size)>;

  enum class Result {
    Message,          // `body` holds one whole message (never empty)
    ZeroLength,       // a length of 0: the sender ends the conversation
    EndOfInput,       // the input ended before a whole length (0 to 3 bytes of it)
    TooLong,          // the length is above kMaxIncomingMessageBytes; nothing more is read
    TruncatedBody,    // the input ended inside a body; the partial body is discarded
    ReadError,        // the source reported an error
  };

  explicit FrameReader(Source source);

  // Reads the next frame. After any result but Message the input counts as ended.
  [[nodiscard]] Result next(std::string& body);

  // The length of the last frame header read, and how many body bytes arrived (for log lines).
  std::uint32_t lastLength() const { return mLastLength; }
  std::size_t lastReceived() const { return mLastReceived; }

 private:
  // Fills `buffer` with exactly `size` bytes; returns how many arrived before the input ended.
  std::size_t readFully(char* buffer, std::size_t size, bool& error);
  // Moves up to `size` bytes read ahead into `buffer`; returns how many.
  std::size_t takeAhead(char* buffer, std::size_t size);

  Source mSource;
  std::unique_ptr<char[]> mAhead;  // kReadBlockBytes, made by the first short read
  std::size_t mAheadStart = 0;     // the bytes read ahead and not yet taken: [start, end)
  std::size_t mAheadEnd = 0;
  std::uint32_t mLastLength = 0;
  std::size_t mLastReceived = 0;
};
