/*
 * Each character the library writes, through overflow() or xsputn(), goes to put(), which gathers
 * a line. Each newline makes endLine() log that line as a warning when the throttle allows, then
 * starts the next line.
 */
#include "LibraryLogStream.h"

#include "TLLogger.h"

#include <chrono>

namespace {
constexpr const char* kCategory = "ws";
}

LibraryLogStream::LibraryLogStream(std::string source)
    : mSource(std::move(source)), mThrottle(kLinesPerSecond, std::chrono::seconds(1)), mStream(this) {}

LibraryLogStream::int_type LibraryLogStream::overflow(int_type ch) {
  if (!traits_type::eq_int_type(ch, traits_type::eof())) put(traits_type::to_char_type(ch));
  return traits_type::not_eof(ch);
}

std::streamsize LibraryLogStream::xsputn(const char* text, std::streamsize count) {
  for (std::streamsize i = 0; i < count; ++i) put(text[i]);
  return count;
}

void LibraryLogStream::put(char c) {
  if (c == '\n') {
    endLine();
    return;
  }
  // Characters past kMaxLineBytes are dropped, so an overlong line is logged cut short.
  if (mLine.size() < kMaxLineBytes) mLine.push_back(c);
}

void LibraryLogStream::endLine() {
  std::size_t heldBack = 0;
  if (mThrottle.allow(LogThrottle::Clock::now(), heldBack)) {
    if (heldBack > 0) {
      TL_WARN_LOG(kCategory, mSource << ": " << mLine << " (" << heldBack
                                      << " earlier lines not logged)");
    } else {
      TL_WARN_LOG(kCategory, mSource << ": " << mLine);
    }
  }
  mLine.clear();
}
