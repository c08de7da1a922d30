#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The secrets a free text names: by a secret's name (a JSON member or name/value pair, "name:
// value", "name=value", an HTTP header, an HTML form field) or by a standard form of its own (an
// SDP key). Addresses are AddressRedaction's; LogRedaction puts the two together.
//
// Thread: any; no state but the JSON finder's scratch lists, which each thread keeps for itself
// and empties for every text.
namespace tl::redaction {

// A part of a text, [start, end), shown as the mask; start == end still shows it (an empty
// password hides that it is empty).
struct TextSpan {
  std::size_t start;
  std::size_t end;
};
using Spans = std::vector<TextSpan>;

// A set of bytes, found in a text sixteen (or eight) bytes at a time when it has a few
// (std::string_view's find_first_of calls memchr on the set for every byte of the text), else one
// table look-up a byte.
class ByteSet {
 public:
  constexpr explicit ByteSet(std::string_view bytes) : mIn(), mFew(), mCount(bytes.size()) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      mIn[static_cast<unsigned char>(bytes[i])] = true;
      if (i < mFew.size()) mFew[i] = static_cast<unsigned char>(bytes[i]);
    }
  }
  bool has(char c) const { return mIn[static_cast<unsigned char>(c)]; }
  // The first place at or after `from` of a byte of the set (npos when none).
  std::size_t find(std::string_view text, std::size_t from = 0) const {
#if defined(__SSE2__)
    if (mCount > 0 && mCount <= mFew.size() && from + 16 <= text.size()) {
      __m128i bytes[std::tuple_size<decltype(mFew)>::value];
      for (std::size_t i = 0; i < mCount; ++i) bytes[i] = _mm_set1_epi8(static_cast<char>(mFew[i]));
      for (; from + 16 <= text.size(); from += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
        __m128i found = _mm_cmpeq_epi8(block, bytes[0]);
        for (std::size_t i = 1; i < mCount; ++i) found = _mm_or_si128(found, _mm_cmpeq_epi8(block, bytes[i]));
        if (const int lanes = _mm_movemask_epi8(found); lanes != 0) {
          return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(lanes)));  // bit i is byte i
        }
      }
    }
#else
    // The next byte is often near: the first few are looked up one by one.
    for (const std::size_t near = std::min(from + 8, text.size()); from < near; ++from) {
      if (has(text[from])) return from;
    }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (mCount <= mFew.size()) {
      constexpr std::uint64_t kLanes = 0x0101010101010101u;
      for (; from + 8 <= text.size(); from += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + from, sizeof word);
        std::uint64_t found = 0;
        for (std::size_t i = 0; i < mCount; ++i) {
          // A lane of `other` is 0 where the byte is this one. The borrow of a 0 lane may mark the
          // lanes above it as well, never one below: the lowest mark is a true one.
          const std::uint64_t other = word ^ (kLanes * mFew[i]);
          found |= (other - kLanes) & ~other & (kLanes * 0x80);
        }
        if (found != 0) return from + static_cast<std::size_t>(__builtin_ctzll(found)) / 8;  // the lowest lane is first
      }
    }
#endif
#endif
    for (; from < text.size(); ++from) {
      if (has(text[from])) return from;
    }
    return std::string_view::npos;
  }

 private:
  std::array<bool, 256> mIn;
  std::array<unsigned char, 6> mFew;  // the set, when it has no more bytes than this
  std::size_t mCount;
};

// The first place of any of `set` in a text from a place on, for places that only grow: each
// byte is looked at once however often it is asked, so that a scan that asks at every mark of a
// text stays linear.
class NextOf {
 public:
  // `set` must outlive it.
  NextOf(std::string_view text, const ByteSet& set) : mText(text), mSet(set) {}
  // The first place at or after `at` (the text's size when none); `at` never less than before.
  std::size_t from(std::size_t at) {
    if (!mLooked || (mFound != std::string_view::npos && mFound < at)) mFound = mSet.find(mText, at);
    mLooked = true;
    return mFound < mText.size() ? mFound : mText.size();
  }

 private:
  std::string_view mText;
  const ByteSet& mSet;
  std::size_t mFound = std::string_view::npos;
  bool mLooked = false;
};

// The secrets of a text (a JSON string's content, a query value decoded), found by every rule, in
// the text's places: how a rule reads a text within a text.
using TextReader = std::function<Spans(std::string_view text)>;

// Whether `name`, read with its %XX escapes decoded, names a secret: split into words at every
// character that is no letter, where a small letter meets a capital and before the last capital
// of a run that a small letter follows ("X-CSRF-Token", "meeting_password", "APIToken", "PIN
// code"), its last word ends in "password", "passwd", "passcode", "passphrase", "token" or
// "secret", plural or not ("meetingpassword", "accesstoken", "clientsecret"), or is one of the
// short names "pin", "pass", "pwd", "key", "auth", "sig", or "signature", "authorization",
// "cookie"; or its last word is "code" after such a word ("PIN code", "pinCode").
bool namesSecret(std::string_view name);

// Whether a query, fragment or URI parameter's key names a secret: namesSecret, or one of the
// OAuth and OpenID parameters ("code", "jwt", "access_token", ...) or SIP digest values
// ("response", "ha1").
bool namesParameterSecret(std::string_view key);

// The JSON values of `text` (every outermost bracketed part that reads whole as strict JSON, no
// member repeated in an object):
// the value of each member named by a secret and every member but the naming one of a
// name/value pair ({"name":"password","value":...}, also with "key"), at any depth; each other
// string's content is read as a text of its own by `readString` (an address, "password: x",
// JSON in a JSON string). Appends the spans to mask, and the parts read as JSON to `json`, in
// order. A part the reader refuses (not JSON, a member repeated) is looked into again for JSON
// within it, the work bounded by the text's size; what is not JSON is left to the other rules.
void addJsonSecrets(std::string_view text, const TextReader& readString, Spans& spans, Spans& json);

// The secrets `text` names outside `skip` (sorted, apart): the value after a name that names a
// secret and a ':' or '=' (the name bare or quoted, blanks around the mark or not; "PIN code:"
// of two words), a quoted value within its quotes (a backslash escapes a quote), an HTTP
// header's value (the credential and cookie headers, "...-Token", "...-Key") and a value after an authentication scheme ("Basic", "Bearer", ...) to the
// line's end, any other to the next blank or quote; the value of an HTML form field named by a
// secret or of type "password"; the key of an SDP "a=crypto:" line after each "inline:". With
// `headerLines` (an HTTP answer) every "name:" that starts a line is a header.
void addNamedSecrets(std::string_view text, const Spans& skip, bool headerLines, Spans& spans);

}  // namespace tl::redaction
