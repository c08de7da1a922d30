/*
 * Offers helpers for tests that check a log writer against forged line heads. The helpers decode
 * UTF-8 leniently, split text into lines the way a lenient reader would, and find raw control
 * characters. decodeUtf8At is the base the other scanners use. forbiddenCharacters and forgedHeads
 * combine in forgeryCases into payloads that a test logs. expectNoForgedLines then scans every
 * written file and fails on any raw control character, and on any line that starts like one of the
 * heads. The two literal helpers escape bytes for script and JSON sources.
 */
#include "LogLines.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace tltest {
namespace {

// What a lenient reader makes of the character: an invalid byte is read as Latin-1.
bool endsLine(std::uint32_t c) {
  return (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Tab and LF are the only controls let through; CR counts as raw, so a CR LF pair is reported at
// its CR, and every invalid byte counts whatever its value.
bool isRawControl(const Utf8Character& d) {
  if (!d.valid) return true;
  const std::uint32_t c = d.codePoint;
  return (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// Uppercase and zero-padded to at least the given width, e.g. hex(0x85, 4) gives "0085".
std::string hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
  return text;
}

std::string numbered(const char* prefix, std::uint32_t value, int digits) { return prefix + hex(value, digits); }

}  // namespace

// The caller must keep at below text.size(), since the first byte is read unchecked. An invalid
// sequence always comes back as one byte whose code point is that byte's value. Example: C0 8A
// gives size 2, value 0, then (0 << 6) | 0x0A = 0x0A, which is below 0x80, so it is invalid as an
// overlong LF.
Utf8Character decodeUtf8At(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  const Utf8Character invalid{first, 1, false};
  if (first < 0x80) return {first, 1, true};
  std::size_t size = 0;
  std::uint32_t value = 0;
  std::uint32_t least = 0;
  if ((first & 0xE0) == 0xC0) {
    size = 2, value = first & 0x1F, least = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    size = 3, value = first & 0x0F, least = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    size = 4, value = first & 0x07, least = 0x10000;
  } else {
    return invalid;
  }
  if (at + size > text.size()) return invalid;
  for (std::size_t i = 1; i < size; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return invalid;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return invalid;
  return {value, size, true};
}

// Built once, at the first call. The list holds 31 C0 entries (tab excluded), DEL, the 32 C1
// characters as two-byte UTF-8 (C2 80 to C2 9F), the two separators, CR LF and four invalid
// sequences: 71 in all, and forgeryCases numbers them by this order.
const std::vector<ForbiddenCharacter>& forbiddenCharacters() {
  static const std::vector<ForbiddenCharacter> characters = [] {
    std::vector<ForbiddenCharacter> all;
    for (std::uint32_t c = 0; c < 0x20; ++c) {
      // LF stays in the list even though isRawControl allows it, because it is the plainest way to
      // start a new line before a head.
      if (c != '\t') all.push_back({numbered("C0 0x", c, 2), std::string(1, static_cast<char>(c))});
    }
    all.push_back({"DEL 0x7F", "\x7F"});
    for (std::uint32_t c = 0x80; c <= 0x9F; ++c) {
      all.push_back({numbered("C1 U+", c, 4), std::string{'\xC2', static_cast<char>(c)}});
    }
    all.push_back({"U+2028 line separator", "\xE2\x80\xA8"});
    all.push_back({"U+2029 paragraph separator", "\xE2\x80\xA9"});
    all.push_back({"CR LF", "\r\n"});
    all.push_back({"invalid UTF-8 byte 0xFF", "\xFF"});
    all.push_back({"invalid UTF-8 lone 0x85 (NEL in Latin-1)", "\x85"});
    all.push_back({"invalid UTF-8 overlong LF", "\xC0\x8A"});
    all.push_back({"invalid UTF-8 surrogate", "\xED\xA0\x80"});
    return all;
  }();
  return characters;
}

const std::vector<std::string>& forgedHeads() {
  // What a reader takes for the head of a TLLog, an FBLog, a WQF and a QENLog line, dated 2001,
  // when none of ours was written. Short enough that a case fits an archive entry's 255-byte name.
  static const std::vector<std::string> heads = {
      "2001-Jan-01 00:00:00.000001 [     1] [ERROR] [ hostapp]\t",
      "[2001-Jan-01_00,00,00.000001]\t[ERROR]\t[1]\t",
      "2001-Jan-01_00,00,00.000001\t[ERROR]\t[1]\t",
      "2001-Jan-01 00:00:00.000001\t\t[1][1]\t[ERROR]\t[",
  };
  return heads;
}

// Each case's text repeats, once for each head, the character, then the head, then the case's
// mark. For example, case 3 ends each repeat with "FORGED#3#". If the writer passes the character
// through, the next line opens with a head or a mark.
std::vector<ForgeryCase> forgeryCases() {
  std::vector<ForgeryCase> cases;
  const std::vector<ForbiddenCharacter>& characters = forbiddenCharacters();
  for (std::size_t i = 0; i < characters.size(); ++i) {
    ForgeryCase c{characters[i].name, "x", "FORGED#" + std::to_string(i) + "#"};
    for (const std::string& head : forgedHeads()) c.text += characters[i].bytes + head + c.mark;
    cases.push_back(std::move(c));
  }
  return cases;
}

// The views point into text, so text must outlive them. Consecutive line ends give empty lines,
// and a final line end adds no empty last line. Example: "a\r\n\nb" gives "a", "" and "b".
std::vector<std::string_view> unicodeLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const Utf8Character d = decodeUtf8At(text, at);
    if (!endsLine(d.codePoint)) {
      at += d.size;
      continue;
    }
    lines.push_back(text.substr(start, at - start));
    at += d.size;
    // CR followed by LF is one break, not two.
    if (d.codePoint == '\r' && at < text.size() && text[at] == '\n') ++at;
    start = at;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Only the first offender is reported, with up to 80 bytes before it. Example: at = 30 gives from
// = 0, so the whole prefix is shown.
std::optional<std::string> rawControlIn(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Character d = decodeUtf8At(text, at);
    if (isRawControl(d)) {
      const std::size_t from = at - std::min<std::size_t>(at, 80);
      return std::string(d.valid ? "U+" + hex(d.codePoint, 4) : "invalid UTF-8 byte 0x" + hex(d.codePoint, 2)) +
             " at " + std::to_string(at) + " after: " + std::string(text.substr(from, at - from));
    }
    at += d.size;
  }
  return std::nullopt;
}

// Each regular file below folder is read. It adds one failure for its first raw control character
// and one check per line, and its path and content go into the returned map.
std::map<std::string, std::string> expectNoForgedLines(const std::string& folder) {
  namespace fs = boost::filesystem;
  std::map<std::string, std::string> files;
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
    if (!fs::is_regular_file(it->path())) continue;
    const std::string path = it->path().string();
    SCOPED_TRACE(path);
    const std::string text = readFile(path);
    if (const std::optional<std::string> raw = rawControlIn(text)) ADD_FAILURE() << *raw;
    for (std::string_view line : unicodeLines(text)) {
      bool forged = line.rfind("FORGED", 0) == 0;
      // A head's date alone makes the line read as forged, whatever its tabs became.
      for (const std::string& head : forgedHeads()) {
        // Only the part before the head's first tab is compared, so a line still counts as forged
        // once its tabs are escaped or dropped.
        forged = forged || line.rfind(head.substr(0, head.find('\t')), 0) == 0;
      }
      EXPECT_FALSE(forged) << line.substr(0, 300);
    }
    files.emplace(path, text);
  }
  return files;
}

std::string scriptLiteral(std::string_view bytes) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Character d = decodeUtf8At(bytes, at);
    at += d.size;
    if (d.valid && d.codePoint >= 0x20 && d.codePoint < 0x7F && d.codePoint != '"' && d.codePoint != '\\') {
      out += static_cast<char>(d.codePoint);
    } else if (!d.valid) {
      out += "\\u" + hex(0xDC00 | d.codePoint, 4);
    } else if (d.codePoint > 0xFFFF) {
      const std::uint32_t v = d.codePoint - 0x10000;
      out += "\\u" + hex(0xD800 + (v >> 10), 4) + "\\u" + hex(0xDC00 + (v & 0x3FF), 4);
    } else {
      out += "\\u" + hex(d.codePoint, 4);
    }
  }
  return out;
}

std::string jsonLiteral(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || c == '"' || c == '\\') {
      out += "\\u" + hex(byte, 4);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tltest
