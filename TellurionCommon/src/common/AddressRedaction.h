#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The secrets of the addresses in a text, as LogRedaction shows them: the passwords of their user
// parts and the values of their secret-named parameters, query and fragment members. Reads every
// text given to LogRedaction::url, words and httpText, and every string of a page's message.
//
// Thread: any; no state.
namespace tl::redaction {

// The secret words are ASCII: folding only A-Z keeps the scans free of a locale call per letter
// (they run over every page message).
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool equalsIgnoringCase(std::string_view text, std::string_view lowerText) {
  if (text.size() != lowerText.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != lowerText[i]) return false;
  }
  return true;
}

// The text with each %XX escape decoded (in either case of hex digit): a key may spell its letters
// that way ("p%61ssword", "s%69g"), a member's value a whole address ("http%3A%2F%2Fu%3Apw%40e"),
// and a server or a page reads them as the letters. When `origin` is given, it receives for each
// decoded byte the place in `text` where its spelling starts, then text.size().
std::string percentDecoded(std::string_view text, std::vector<std::size_t>* origin = nullptr);

// The secrets of every address in `url` masked into `masked` (see LogRedaction::url); false,
// leaving `masked` alone, when it holds none. Linear in the text's size.
bool maskAddress(std::string_view url, std::string& masked);

// `text` with every address among its words masked as maskAddress masks one, the words separated
// by any of `separators`, which are kept as they are. When `passwordsRunOn`, a word that starts a
// password without ending it runs on to the next word that ends it (see LogRedaction::words).
std::string maskedWords(std::string_view text, std::string_view separators, bool passwordsRunOn);

}  // namespace tl::redaction
