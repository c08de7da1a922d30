#pragma once

#include <string>
#include <string_view>

// The secrets that a free text names by a key of their own: JSON members ("password":"s3cret")
// in a proxy's answer or an SDK line, a credential header, a "password: s3cret" in an SDK line.
// Reads every text given to LogRedaction::words and httpText, before their addresses are.
//
// Thread: any; no state.
namespace tl::redaction {

// The one list of HTTP headers whose whole value is a credential or a session ("Authorization",
// "Proxy-Authorization", "Cookie", "Cookie2", "Set-Cookie", "Set-Cookie2", "X-Auth-Token",
// "X-Api-Key"), in any case; blanks after the name are ignored ("Cookie : a=1").
bool isCredentialHeader(std::string_view name);

enum class NamedForms {
  // JSON members only: a proxy's answer, whose headers are read line by line by the caller.
  kJsonMembers,
  // Also "key: value" words and credential headers anywhere in a line: an SDK line.
  kJsonMembersAndWords,
};

// `text` with the value of every secret it names masked, all else kept as it is:
// - every JSON member whose key names a secret (LogRedaction::namesSecret), at any depth: a
//   string inside its quotes ("password":"*****"), an object or array whole, any other value up
//   to its ',', '}', ']' or blank; a value cut short by the text's end up to that end;
// - with kJsonMembersAndWords, a credential header's value up to the line's end
//   ("Authorization: *****"), and the word after "key:" when the key ends in a secret's name
//   ("password: *****", "sipPassword:*****", "PIN: *****"). In prose a key's end is what counts:
//   "Mapping: 3" and "Stopping: camera" hold "pin" without naming one.
// Linear in the text's size.
std::string maskedNamedValues(std::string_view text, NamedForms forms);

}  // namespace tl::redaction
