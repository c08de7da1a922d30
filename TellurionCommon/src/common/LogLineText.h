#pragma once

#include <charconv>
#include <cstddef>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

namespace tl {

// How a log text's line breaks and tabs are written. Every other character is written alike in
// all forms, so that no text, whichever way it reaches a log file, can end a line there or begin
// one that reads as a log line of its own:
//   - every other C0 control, DEL and each C1 control (U+0080..U+009F) as an escape: "\x01",
//     "\x7f", "\u0085";
//   - U+2028 and U+2029, which Unicode line readers break at, as "\u2028" and "\u2029";
//   - a byte that starts no valid UTF-8 sequence (a stray continuation byte, a cut sequence, an
//     overlong form, a surrogate, a value past U+10FFFF) as U+FFFD;
//   - all other text as it is.
enum class LogTextForm {
  // The body of a log line, as the log sink writes it: a line break (LF, or CR LF) stays one and
  // the text after it starts with a tab, which no line's head starts with, so a message over
  // several lines reads as one line continued; a lone CR as "\r"; the tab kept.
  kLineBody,
  // An outside text shown inside a line, all on that line: LF as "\n", CR as "\r" and the tab,
  // which separates the line's fields, as "\t".
  kOneLine,
  // Text the system laid out over lines itself: LF kept (the sink continues the line after it),
  // CR as "\r", the tab as "\t".
  kOwnLines,
};

namespace logtext {

// The longest escape: "\u2028".
constexpr std::size_t kMaxEscape = 6;

// The first byte at or after `from` that is not printable ASCII (nor the tab, when `tabPlain`),
// or text.size() when there is none. Looks at eight bytes at a time: most log text is plain.
std::size_t nextUnplainByte(std::string_view text, std::size_t from, bool tabPlain);

// What the character at `at`, whose first byte is not plain, becomes in `form`: returns the bytes
// of `text` it spans and sets `written` to its escape or replacement (pointing into `escape` or at
// a constant), or to an empty view when the character is kept as it is.
std::size_t escapeAt(std::string_view text, std::size_t at, LogTextForm form, std::string_view& written,
                     char (&escape)[kMaxEscape]);

}  // namespace logtext

// Writes `text` in `form` through put(const char* data, std::size_t size), in runs: the bytes
// kept as they are, then an escape, and so on. Stops before the first character or escape that
// would take the bytes written past `limit`, so a cut never splits either. Returns the bytes of
// `text` written (text.size() when nothing was cut). Thread: any; no state; no allocation.
template <typename Put>
std::size_t writeLogText(std::string_view text, LogTextForm form, std::size_t limit, Put&& put) {
  const bool tabPlain = form == LogTextForm::kLineBody;
  std::size_t written = 0;  // bytes put so far
  std::size_t run = 0;      // the first byte kept as it is and not yet put
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t next = logtext::nextUnplainByte(text, at, tabPlain);
    if (next - run > limit - written) {
      at = run + (limit - written);  // plain ASCII up to there: one byte a character
      break;
    }
    at = next;
    if (at == text.size()) break;
    char escape[logtext::kMaxEscape];
    std::string_view piece;
    const std::size_t length = logtext::escapeAt(text, at, form, piece, escape);
    if ((at - run) + (piece.empty() ? length : piece.size()) > limit - written) break;
    if (piece.empty()) {
      at += length;
      continue;
    }
    put(text.data() + run, at - run);
    put(piece.data(), piece.size());
    written += (at - run) + piece.size();
    at += length;
    run = at;
  }
  put(text.data() + run, at - run);
  return at;
}

// Writes `text` through put(const char*, size_t) as a line shows a text of outside: in `form`,
// and when the whole would pass `limit` bytes, up to the first character or escape that would
// pass it, then "… (N bytes)", N being the text's size, or `wholeSize` when not 0 (the size of
// the whole text that `text` is the masked first part of, which is then never shown whole).
// Thread: any; no state; no allocation (the crash handler's lines use it).
template <typename Put>
void writeShownLogText(std::string_view text, std::size_t wholeSize, std::size_t limit, LogTextForm form, Put&& put) {
  if (writeLogText(text, form, limit, put) < text.size() || wholeSize != 0) {
    constexpr std::string_view kEnding = "\xE2\x80\xA6 (";
    constexpr std::string_view kClose = " bytes)";
    char size[std::numeric_limits<std::size_t>::digits10 + 1];
    const char* const sizeEnd = std::to_chars(std::begin(size), std::end(size), wholeSize != 0 ? wholeSize : text.size()).ptr;
    put(kEnding.data(), kEnding.size());
    put(size, static_cast<std::size_t>(sizeEnd - size));
    put(kClose.data(), kClose.size());
  }
}

// Appends `text` to `out` as the body of one log line (LogTextForm::kLineBody), whatever a page,
// a peer or a file put into it. Thread: any; no state.
void appendLogLineText(std::string& out, std::string_view text);

}  // namespace tl
