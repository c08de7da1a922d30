#pragma once

#include <optional>
#include <string>

namespace tltest {

// The bytes of standard Base64 text (RFC 4648 section 4: its alphabet, "=" padding to a multiple
// of four characters, no line breaks); nullopt for any other text, including padding bits that are
// not zero, so a test reading what the code encoded also catches a sloppy encoder.
std::optional<std::string> decodeBase64(const std::string& text);

}  // namespace tltest
