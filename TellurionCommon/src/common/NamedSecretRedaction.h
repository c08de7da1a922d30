#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The secrets that a text names by a key or by its shape: JSON members ("password":"s3cret") and
// name/value pairs, in a page's message, a proxy's answer or an SDK line, a credential header, a
// "password: s3cret" in an SDK line. Reads every text given to LogRedaction::words and httpText,
// every string of a page's message and every JSON in an address's query value, before their
// addresses are; a page's parsed message is read by the same rules (PairSecrets).
//
// Thread: any; no state.
namespace tl::redaction {

// Whether `text` holds, in any case, one of the secrets' names as a word of its own: "pass",
// "password", "passwords", "passwd", "passcode", "passphrase", "pwd", "pw", "secret", "secrets",
// "token", "tokens", "pin", "pins", "pincode", "auth", "authorization", "authentication",
// "credential", "credentials", "apikey", "api_key", "api-key", "sessionid", "session_id",
// "jsessionid", "sig", "signature". A word starts and ends where a letter meets anything but a
// letter, where a small letter meets a capital ("sipPassword", "authToken") and before the last
// capital of a run that a small letter follows ("APIToken"): "proxyPassword", "X-Api-Key",
// "PIN", "session_id" name one, "passive", "compass", "spin", "ping", "design", "sigs" do not.
// Linear in the text's size.
bool holdsSecretName(std::string_view text);

// The one list of HTTP headers whose whole value is a credential or a session ("Authorization",
// "Proxy-Authorization", "Cookie", "Cookie2", "Set-Cookie", "Set-Cookie2", "X-Auth-Token",
// "X-Api-Key"), in any case, and any other header whose name names a secret (holdsSecretName)
// when its value starts with an authentication scheme ("X-Access-Token: Bearer ...": "Basic",
// "Bearer", "Digest", "Negotiate", "NTLM"); blanks around the name are ignored ("Cookie : a=1").
bool isCredentialHeader(std::string_view name, std::string_view value);

// The rule for what one JSON object names as secret, the same for a page's parsed message and
// for JSON met in a proxy's answer, an SDK line or an address: the value of a member whose key
// names a secret (LogRedaction::namesSecret); and when its "name" or "key" member is a string
// that names one, the object is a name/value pair, whatever its value member is called
// ({"name":"password","value":...}, {"name":"pin","data":...}): every member but its "name",
// "key" and "target" (a page command's addressee) is masked, so the "params" of a command that
// sets a secret ({"name":"setPassword","params":...}) as well. These member names are read in
// any case ("Params"). The members whose value is a string are noted first, in any order; then
// each member is asked.
class PairSecrets {
 public:
  // A member whose value is the string `text`, both with their JSON escapes decoded.
  void noteStringMember(std::string_view key, std::string_view text);
  // Whether the whole value of the member `key` is to be masked.
  [[nodiscard]] bool masksMember(std::string_view key) const;
  // Whether the object names a secret by its shape (a pair's name), not only by keys.
  [[nodiscard]] bool namesByShape() const { return mPairNamesSecret; }

 private:
  bool mPairNamesSecret = false;
};

enum class NamedForms {
  // JSON members only: a proxy's answer, whose headers are read line by line by the caller, and
  // an address's query value.
  kJsonMembers,
  // Also "key: value" and "key = value" words and credential headers anywhere in a line: an SDK
  // line, a string of a page's message.
  kJsonMembersAndWords,
};

// What the named-value scan follows of nested JSON: bounds its memory on a text of brackets, and
// no answer or SDK line nests this deep.
inline constexpr std::size_t kMaxPairDepth = 1000;

// A part of a text, [start, end).
struct TextSpan {
  std::size_t start;
  std::size_t end;
};

// The parts of `text` that are the value of a secret it names, in order and apart, as
// maskedNamedValues masks them.
std::vector<TextSpan> namedValueSpans(std::string_view text, NamedForms forms);

// `text` with the value of every secret it names masked, all else kept as it is:
// - every JSON member whose key names a secret (LogRedaction::namesSecret), at any depth, and the
//   values of every name/value pair that PairSecrets names, and every element after the first
//   of a list led by a string that names a secret (["password","*****"], ["pin",*****,*****]), in any
//   JSON that the text holds ("Form {"fields":[{"name":"password","value":"*****"}]}", a JSON
//   body, also one cut short): a string inside its quotes ("password":"*****"), an object or
//   array whole (a ']' or '}' inside its strings is no end), any other value up to its ',', '}',
//   ']' or blank; a value cut short by the text's end up to that end. Keys and names are read
//   with their \u escapes decoded, a key's closing quote after an even number of backslashes
//   ("pass\\") being its end. In prose a '"' starts a string only after a '{', '[', ',' or ':'
//   and when a ':', ',', ']', '}' or the text's end follows its closing quote, so that a quote of
//   the prose hides no JSON after it; containers nested deeper than kMaxPairDepth are read as
//   prose;
// - with kJsonMembersAndWords, in prose, the value after a key that names a secret, the key
//   bare or in quotes, followed by ':' or '=' with or without blanks around it ("password : *****",
//   "{'password': '*****'}"): a quoted value whole inside its quotes ("password=\"*****\""), a
//   credential header's value (isCredentialHeader) up to the line's end ("Authorization: *****",
//   "X-Access-Token: *****"), any other the word up to the next blank; a key and '=' with neither
//   blanks nor a quote ("pw=s3cret") are a member, which the address rules read. A key names a
//   secret as a word ("Mapping: 3" and "Stopping: camera" hold "pin" without naming one).
// Linear in the text's size.
std::string maskedNamedValues(std::string_view text, NamedForms forms);

}  // namespace tl::redaction
