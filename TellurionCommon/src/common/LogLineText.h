#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tl {

// The length of the valid UTF-8 sequence that starts at `at` (2 to 4), or 0 when none does (a
// byte below 0x80, a stray continuation byte, a cut sequence, an overlong form, a surrogate, a
// value past U+10FFFF).
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// Appends `text` to `out` as the body of one log line: nothing in it can end the line or begin
// one that reads as a log line of its own, whatever a page, a peer or a file put into it.
//   - A line break (LF, or CR LF) stays one, and the text after it starts with a tab, which no
//     line's head starts with: a message over several lines reads as one line continued.
//   - Every other C0 control (a lone CR among them), DEL and each C1 control (U+0080..U+009F) is
//     written as an escape: "\r", "\x01", "\x7f", "\u0085".
//   - U+2028 and U+2029, which Unicode line readers break at, as "\u2028" and "\u2029".
//   - A byte that starts no valid UTF-8 sequence (a stray continuation byte, a cut sequence, an
//     overlong form, a surrogate, a value past U+10FFFF) as U+FFFD.
// The tab and all other text are kept as they are. Thread: any; no state.
void appendLogLineText(std::string& out, std::string_view text);

}  // namespace tl
