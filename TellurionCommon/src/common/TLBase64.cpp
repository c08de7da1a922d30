#include "TLBase64.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two Base64 characters of every 12-bit value: one look-up per half of a 3-byte group.
// 8 KiB, which stays in the first-level cache while a buffer is encoded.
struct PairTable {
  std::array<char, 2 * 4096> chars{};
  constexpr PairTable() {
    for (std::size_t v = 0; v < 4096; ++v) {
      chars[2 * v] = kAlphabet[v >> 6];
      chars[2 * v + 1] = kAlphabet[v & 0x3f];
    }
  }
};
constexpr PairTable kPairs;

// Input bytes encoded per step into a buffer on the stack that is then appended: the text is
// written once, with no zero-fill of its space beforehand. A multiple of 3, so only the last step
// can need padding; its 4 KiB of text stay in the first-level cache.
constexpr std::size_t kChunkBytes = 3 * 1024;

// Encodes `length` bytes, a multiple of 3, to `dst` with the pair table.
void encodeGroupsScalar(const uint8_t* src, std::size_t length, char* dst) {
  for (const uint8_t* end = src + length; src != end; src += 3, dst += 4) {
    const uint32_t group = (uint32_t{src[0]} << 16) | (uint32_t{src[1]} << 8) | src[2];
    std::memcpy(dst, &kPairs.chars[2 * (group >> 12)], 2);
    std::memcpy(dst + 2, &kPairs.chars[2 * (group & 0xfff)], 2);
  }
}

#if defined(__x86_64__)
// Twelve bytes to sixteen characters per step in SSE registers (every x86-64 server of the last
// fifteen years has SSSE3; the program checks at run time). A step loads 16 bytes, so the last
// steps of a buffer are left to the scalar loop.
__attribute__((target("ssse3"))) std::size_t encodeGroupsSsse3(const uint8_t* src,
                                                               std::size_t length, char* dst) {
  constexpr std::size_t kStepIn = 12;
  constexpr std::size_t kLoad = 16;
  std::size_t done = 0;
  for (; done + kLoad <= length; done += kStepIn, dst += 16) {
    __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + done));
    // Each 32-bit lane gets the bytes b1 b0 b2 b1 of one 3-byte group, so that the four 6-bit
    // fields can be moved into place by two 16-bit multiplies.
    in = _mm_shuffle_epi8(in, _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1));
    const __m128i t0 = _mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00));
    const __m128i t1 = _mm_mulhi_epu16(t0, _mm_set1_epi32(0x04000040));
    const __m128i t2 = _mm_and_si128(in, _mm_set1_epi32(0x003f03f0));
    const __m128i t3 = _mm_mullo_epi16(t2, _mm_set1_epi32(0x01000010));
    const __m128i indices = _mm_or_si128(t1, t3);  // one 6-bit value per byte
    // Character = value + offset of its range: 'A'..'Z' (0..25), 'a'..'z' (26..51), '0'..'9'
    // (52..61), '+' (62), '/' (63). The range's number picks the offset from a 16-entry table.
    __m128i range = _mm_subs_epu8(indices, _mm_set1_epi8(51));
    const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), indices);
    range = _mm_or_si128(range, _mm_and_si128(upper, _mm_set1_epi8(13)));
    const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                          '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62,
                                          '/' - 63, 'A', 0, 0);
    const __m128i chars = _mm_add_epi8(_mm_shuffle_epi8(offsets, range), indices);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), chars);
  }
  return done;
}

const bool kHasSsse3 = __builtin_cpu_supports("ssse3");
#endif

// Encodes `length` bytes, a multiple of 3, to `dst`.
void encodeGroups(const uint8_t* src, std::size_t length, char* dst) {
  std::size_t done = 0;
#if defined(__x86_64__)
  if (kHasSsse3) done = encodeGroupsSsse3(src, length, dst);
#endif
  encodeGroupsScalar(src + done, length - done, dst + done / 3 * 4);
}
}  // namespace

std::size_t TLBase64::encodedLength(std::size_t length) { return (length + 2) / 3 * 4; }

void TLBase64::append(const uint8_t* data, std::size_t length, std::string& out) {
  out.reserve(out.size() + encodedLength(length));
  char chunk[kChunkBytes / 3 * 4];
  const std::size_t whole = length - length % 3;
  for (std::size_t done = 0; done < whole;) {
    const std::size_t step = std::min(kChunkBytes, whole - done);
    encodeGroups(data + done, step, chunk);
    out.append(chunk, step / 3 * 4);
    done += step;
  }
  const std::size_t rest = length - whole;
  if (rest > 0) {
    uint32_t group = uint32_t{data[whole]} << 16;
    if (rest == 2) group |= uint32_t{data[whole + 1]} << 8;
    const char tail[4] = {kAlphabet[(group >> 18) & 0x3f], kAlphabet[(group >> 12) & 0x3f],
                          rest == 2 ? kAlphabet[(group >> 6) & 0x3f] : '=', '='};
    out.append(tail, sizeof tail);
  }
}

std::string TLBase64::encode(const uint8_t* data, std::size_t length) {
  std::string text;
  append(data, length, text);
  return text;
}
