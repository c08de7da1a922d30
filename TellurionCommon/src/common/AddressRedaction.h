#pragma once

#include "NamedSecretRedaction.h"

#include <string_view>

// The secrets of the addresses in a text: the password of an address's user part and the values
// of its parameters, query and fragment members named by a secret (namesParameterSecret).
//
// Thread: any; no state.
namespace tl::redaction {

// Appends to `spans` the secrets of every address of `text` that starts outside `skip` (sorted,
// apart), and to `extents` the parts the addresses cover, sorted and apart.
// - An address is a scheme with "//" ("https://u:*****@host/path"), whose user part is the
//   authority's up to its last '@' (the authority ends at '/', '?' or '#'), or a "sip:", "sips:",
//   "tel:" or "mailto:" address, whose user part reaches its first '@'; in free text it ends at
//   a blank, a quote, an angle bracket, a brace, '`' or '\'. The password follows the user
//   part's first ':'. Nothing else is read as an address: "Contact: bob@example.com",
//   "codec:opus@48kHz" and "9:05:59@host" are not.
// - With `callee`, the whole text is one address or callee, blanks and all: without a scheme
//   of its own it is a bare callee, "user:*****@host" from its first ':' to its last '@',
//   "password=*****&x=1".
// - A member is "key=value" between ';', '?', '&', '#' (and the scheme's ':' or a '/'); its
//   value ends there, or at the '@' that ends a user part ("sip:alice;password=*****@host"). The
//   value of a member whose key names no secret is, when it holds %XX escapes, read decoded by
//   `readDecoded` ("?next=http%3A%2F%2Fu%3A*****%40e").
// Linear in the text's size.
void addAddressSecrets(std::string_view text, bool callee, const Spans& skip, const TextReader& readDecoded,
                       Spans& spans, Spans& extents);

}  // namespace tl::redaction
