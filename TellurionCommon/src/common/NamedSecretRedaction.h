#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

// The secrets a free text names: by a secret's name (a JSON member or name/value pair, "name:
// value", "name=value", an HTTP header, an HTML form field) or by a standard form of its own (an
// SDP key). Addresses are AddressRedaction's; LogRedaction puts the two together.
//
// Thread: any; no state.
namespace tl::redaction {

// A part of a text, [start, end), shown as the mask; start == end still shows it (an empty
// password hides that it is empty).
struct TextSpan {
  std::size_t start;
  std::size_t end;
};
using Spans = std::vector<TextSpan>;

// The first place of any of `set` in a text from a place on, for places that only grow: each
// byte is looked at once however often it is asked, so that a scan that asks at every mark of a
// text stays linear.
class NextOf {
 public:
  NextOf(std::string_view text, std::string_view set) : mText(text), mSet(set) {}
  // The first place at or after `at` (the text's size when none); `at` never less than before.
  std::size_t from(std::size_t at) {
    if (!mLooked || (mFound != std::string_view::npos && mFound < at)) mFound = mText.find_first_of(mSet, at);
    mLooked = true;
    return mFound < mText.size() ? mFound : mText.size();
  }

 private:
  std::string_view mText;
  std::string_view mSet;
  std::size_t mFound = std::string_view::npos;
  bool mLooked = false;
};

// The secrets of a text (a JSON string's content, a query value decoded), found by every rule, in
// the text's places: how a rule reads a text within a text.
using TextReader = std::function<Spans(std::string_view text)>;

// Whether `name`, read with its %XX escapes decoded, names a secret: split into words at every
// character that is no letter, where a small letter meets a capital and before the last capital
// of a run that a small letter follows ("X-CSRF-Token", "meeting_password", "APIToken", "PIN
// code"), its last word ends in "password", "passwd", "passcode", "passphrase", "token" or
// "secret", plural or not ("meetingpassword", "accesstoken", "clientsecret"), or is one of the
// short names "pin", "pass", "pwd", "key", "auth", "sig", or "signature", "authorization",
// "cookie"; or its last word is "code" after such a word ("PIN code", "pinCode").
bool namesSecret(std::string_view name);

// Whether a query, fragment or URI parameter's key names a secret: namesSecret, or one of the
// OAuth and OpenID parameters ("code", "jwt", "access_token", ...) or SIP digest values
// ("response", "ha1").
bool namesParameterSecret(std::string_view key);

// The JSON values of `text` (every outermost bracketed part that the JSON reader reads whole):
// the value of each member named by a secret and every member but the naming one of a
// name/value pair ({"name":"password","value":...}, also with "key"), at any depth; each other
// string's content is read as a text of its own by `readString` (an address, "password: x",
// JSON in a JSON string). Appends the spans to mask, and the parts read as JSON to `json`, in
// order. A part the reader refuses (not JSON, a member repeated) is looked into again for JSON
// within it, the work bounded by the text's size; what is not JSON is left to the other rules.
void addJsonSecrets(std::string_view text, const TextReader& readString, Spans& spans, Spans& json);

// The secrets `text` names outside `skip` (sorted, apart): the value after a name that names a
// secret and a ':' or '=' (the name bare or quoted, blanks around the mark or not; "PIN code:"
// of two words), a quoted value within its quotes (a backslash escapes a quote), an HTTP
// header's value (the credential and cookie headers, "...-Token", "...-Key") and a value after an authentication scheme ("Basic", "Bearer", ...) to the
// line's end, any other to the next blank or quote; the value of an HTML form field named by a
// secret or of type "password"; the key of an SDP "a=crypto:" line after each "inline:". With
// `headerLines` (an HTTP answer) every "name:" that starts a line is a header.
void addNamedSecrets(std::string_view text, const Spans& skip, bool headerLines, Spans& spans);

}  // namespace tl::redaction
