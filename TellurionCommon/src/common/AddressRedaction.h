#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// The secrets of every address in `url` masked into `masked` (see LogRedaction::url); false,
// leaving `masked` alone, when it holds none. Linear in the text's size.
bool maskAddress(std::string_view url, std::string& masked);

// `text` with every address among its words masked as maskAddress masks one, the words separated
// by any of `separators`, which are kept as they are. When `passwordsRunOn`, a word that starts a
// password without ending it runs on to the next word that ends it (see LogRedaction::words).
std::string maskedWords(std::string_view text, std::string_view separators, bool passwordsRunOn);

}  // namespace tl::redaction
