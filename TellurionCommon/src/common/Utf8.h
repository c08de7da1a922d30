#pragma once

#include <cstddef>
#include <string_view>

namespace tl {

// The one reader of UTF-8 in the code: the log's escaping, the text handed to the page and the
// wide strings all take a sequence as valid exactly when it is.
//
// The length of the valid UTF-8 sequence that starts at `at` (1 for ASCII, 2 to 4), or 0 when
// none does: a stray continuation byte, a cut sequence, an overlong form, a surrogate, a value
// past U+10FFFF. Thread: any; no state.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// The code point of the valid sequence of `length` bytes (from utf8SequenceLength) at `at`.
char32_t utf8Value(std::string_view text, std::size_t at, std::size_t length);

}  // namespace tl
