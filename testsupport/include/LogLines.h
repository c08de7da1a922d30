#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Log files as an attacker's reader sees them, and the texts with which an attacker tries to
// forge their lines: a text given from outside (a page, the host's standard input, the broker's
// arguments or an archive) must never start a line of its own nor carry a control raw into a
// log file, whatever program and log format (TLLog, FBLog, WQF, QENLog) it reaches.
namespace tltest {

// One character of a text read as UTF-8 the plain way, by its value: its code point and its size
// in bytes, or, for a byte that starts no valid sequence (overlong forms, surrogates, past
// U+10FFFF, a sequence cut short), that byte alone with `valid` false. The tests' own reader, kept
// apart from the one the log files are written with so that it can judge them.
struct Utf8Character {
  std::uint32_t codePoint;
  std::size_t size;
  bool valid;
};
Utf8Character decodeUtf8At(std::string_view text, std::size_t at);

// A character that no log line may hold raw, as an outside text brings it (`bytes`: its UTF-8 form,
// or the bytes themselves for the cases of invalid UTF-8).
struct ForbiddenCharacter {
  std::string name;
  std::string bytes;
};
// Every C0 control but tab (lone CR and LF among them), DEL, every C1 control (NEL among them),
// U+2028, U+2029, and invalid UTF-8 (a stray byte, a lone continuation byte that Latin-1 reads as
// NEL, an overlong line feed, a surrogate).
const std::vector<ForbiddenCharacter>& forbiddenCharacters();

// An outside text that tries to forge lines: the character before each of the four line heads
// (TLLog, FBLog, WQF, QENLog), each head ending in the mark "FORGED#<n>#", n being the case's index.
struct ForgeryCase {
  std::string name;
  std::string text;
  std::string mark;  // "FORGED#<n>#": found in a log, it shows that the case reached it
};
std::vector<ForgeryCase> forgeryCases();

// The line heads that forgeryCases() forge, dated where no real line is.
const std::vector<std::string>& forgedHeads();

// `text` split as a reader that honours every Unicode line boundary splits it (what Python's
// str.splitlines() splits on): LF, VT, FF, CR, CR LF, FS, GS, RS, NEL, U+2028, U+2029. A byte
// that starts no valid UTF-8 sequence is read as the Latin-1 character of that value, as a
// lenient reader would, so a lone 0x85 ends a line too.
std::vector<std::string_view> unicodeLines(std::string_view text);

// The first thing in `text` that no log file may hold raw, described with what surrounds it:
// a C0 control other than tab and LF, DEL, a C1 control, U+2028, U+2029, or a byte of invalid
// UTF-8. Nothing when there is none.
std::optional<std::string> rawControlIn(std::string_view text);

// Checks (gtest EXPECTs) every file below `folder`: no raw control (rawControlIn), and no line
// (unicodeLines) that starts with a forged head (its part before the first tab) or with "FORGED".
// Returns each file's path and contents, for the caller to see that its cases reached them.
std::map<std::string, std::string> expectNoForgedLines(const std::string& folder);

// `bytes` as the body of a JavaScript string literal: printable ASCII as it is, every other
// character as \uXXXX, and each byte of invalid UTF-8 as a lone surrogate (\uDC00 + the byte),
// the one way a page's script makes a text that is no valid UTF-8.
std::string scriptLiteral(std::string_view bytes);
// `bytes` as the body of a JSON string: the C0 controls, '"' and '\\' escaped, every other byte
// as it is (invalid UTF-8 included, as a peer that writes raw bytes sends it).
std::string jsonLiteral(std::string_view bytes);

}  // namespace tltest
