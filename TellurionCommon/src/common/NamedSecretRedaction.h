#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The secrets that a text names by a key or by its shape: JSON members ("password":"s3cret") and
// name/value pairs, in a page's message, a proxy's answer or an SDK line, a credential header, a
// "password: s3cret" in an SDK line. Reads every text given to LogRedaction::words and httpText,
// before their addresses are; a page's parsed message is read by the same rules (PairSecrets).
//
// Thread: any; no state.
namespace tl::redaction {

// The one list of HTTP headers whose whole value is a credential or a session ("Authorization",
// "Proxy-Authorization", "Cookie", "Cookie2", "Set-Cookie", "Set-Cookie2", "X-Auth-Token",
// "X-Api-Key"), in any case; blanks after the name are ignored ("Cookie : a=1").
bool isCredentialHeader(std::string_view name);

// The page's commands whose whole "params" is a secret, whatever its shape: a password, proxy
// credentials ("setPassword", "tryProxyCredentials"). Any case: a misspelt command may still
// carry the secret it was meant to set.
bool isSecretCommand(std::string_view name);

// The rule for what one JSON object names as secret, the same for a page's parsed message and
// for JSON met in a proxy's answer or an SDK line: the value of a member whose key names a secret
// (LogRedaction::namesSecret), the "value" of a name/value pair whose "name" or "key" names one
// ({"name":"password","value":...}), the "params" of a command that sets one
// ({"name":"setPassword","params":...}); these member names are read in any case ("Params").
// The members whose value is a string are noted first, in any order; then each member is asked.
class PairSecrets {
 public:
  // A member whose value is the string `text`, both with their JSON escapes decoded.
  void noteStringMember(std::string_view key, std::string_view text);
  // Whether the whole value of the member `key` is to be masked.
  [[nodiscard]] bool masksMember(std::string_view key) const;
  // Whether the object names a secret by its shape (a pair's name, a command), not only by keys.
  [[nodiscard]] bool namesByShape() const { return mPairNamesSecret || mSecretCommand; }

 private:
  bool mPairNamesSecret = false;
  bool mSecretCommand = false;
};

// Whether an array is a pair as two elements (["password","s3cret"]): exactly two elements, the
// first a string (its escapes decoded) that names a secret. Its second element is masked.
bool isSecretPair(std::size_t elements, bool firstNamesSecret);

enum class NamedForms {
  // JSON members only: a proxy's answer, whose headers are read line by line by the caller.
  kJsonMembers,
  // Also "key: value" words and credential headers anywhere in a line: an SDK line.
  kJsonMembersAndWords,
};

// What maskedNamedValues follows of nested JSON: bounds its memory on a text of brackets, and no
// answer or SDK line nests this deep.
inline constexpr std::size_t kMaxPairDepth = 1000;

// `text` with the value of every secret it names masked, all else kept as it is:
// - every JSON member whose key names a secret (LogRedaction::namesSecret), at any depth, and the
//   value of every name/value pair and command that PairSecrets and isSecretPair name, in any
//   JSON that the text holds ("Form {"fields":[{"name":"password","value":"*****"}]}", a JSON
//   body, also one cut short): a string inside its quotes ("password":"*****"), an object or
//   array whole, any other value up to its ',', '}', ']' or blank; a value cut short by the
//   text's end up to that end. Keys and names are read with their \u escapes decoded. In prose a
//   '"' starts a string only after a '{', '[', ',' or ':' and when a ':', ',', ']', '}' or the
//   text's end follows its closing quote, so that a quote of the prose hides no JSON after it;
//   containers nested deeper than kMaxPairDepth are read as prose;
// - with kJsonMembersAndWords, a credential header's value up to the line's end
//   ("Authorization: *****"), and the word after "key:" when the key ends in a secret's name
//   ("password: *****", "sipPassword:*****", "PIN: *****"). In prose a key's end is what counts:
//   "Mapping: 3" and "Stopping: camera" hold "pin" without naming one.
// Linear in the text's size.
std::string maskedNamedValues(std::string_view text, NamedForms forms);

}  // namespace tl::redaction
