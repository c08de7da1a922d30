#pragma once

#include <json/value.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

// Outside input (page messages and parameters, window titles, addresses, proxy settings, network
// answers) as a log line shows it: secrets masked, controls escaped, invalid UTF-8 replaced, and
// at most kMaxShownBytes of any one text, so that neither a password, a forged line nor a page's
// flood of bytes reaches a log file (TLLog, FBLog or WQF alike).
//
// Thread: any; no state.
class LogRedaction {
 public:
  LogRedaction() = delete;

  // What one outside text may add to a log line: a page's native message may be 64 MiB, and a
  // line of that size is written again for every message.
  static constexpr std::size_t kMaxShownBytes = 4096;
  // What a log line shows in place of a secret.
  static const char* const kMask;

  // A text written into a log statement's stream, all on the statement's line, by the log files'
  // own rule (tl::LogTextForm) with its line breaks and tab escaped too: NUL, CR, LF, tab and
  // every other C0 control escaped ("\x00", "\r", "\n", "\t"), DEL, the C1 controls, U+2028 and
  // U+2029 as well ("\x7f", "\u0085", "\u2028"), each byte that starts no valid UTF-8 sequence
  // as U+FFFD; at most kMaxShownBytes of that (never ending inside an escape or a UTF-8
  // sequence), followed by "… (N bytes)" when something was left out, N being the text's whole
  // size. Written into the stream in one pass, without allocating. It refers to the text, so it
  // is used within the statement that makes it.
  class Shown {
   public:
    explicit Shown(std::string_view text) : mText(text) {}
    // Shows a text of its own (a masked copy).
    explicit Shown(std::string&& owned) : mOwned(std::move(owned)) {}
    friend std::ostream& operator<<(std::ostream& out, const Shown& shown);

   private:
    std::string_view mText;
    std::optional<std::string> mOwned;  // shown instead of mText when set
  };

  static Shown shown(std::string_view text) { return Shown(text); }
  // shown(text) as a string, for back ends whose lines are composed as strings.
  static std::string shownText(std::string_view text);
  // The value of a named parameter: the mask when `key` names a secret, else shown(value) with
  // the secrets it names by a key masked as words() masks them ("note: password: *****") and
  // those of the address it may be masked as url() masks them (a callee, an update address).
  static Shown value(std::string_view key, std::string_view value);

  // True when the key, in any case and with its %XX escapes decoded, holds one of the secrets'
  // names as a word of its own (the one list: tl::redaction::holdsSecretName): "proxyPassword",
  // "SipPassword", "passcode", "passphrase", "PIN", "X-Api-Key", "jsessionid", "session_id",
  // "Signature", "X-Amz-Signature", "p%61ssword", "%73ig" all do; "passive", "compass",
  // "spin", "ping", "mapping", "design" and "sigs" do not.
  static bool namesSecret(std::string_view key);

  // A page's JSON message for the "Message received: " lines: the value of every member whose key
  // names a secret is masked at any depth, and so is the value of a name/value pair whose name
  // names one (every member but "name", "key" and "target" of an object whose "key" or "name"
  // does, {"name":"password","value":...}, {"name":"pin","data":...}, and so the "params" of a
  // command that sets a secret, {"name":"setPassword","params":...}; every element after the
  // first of an array led by one, ["password","s3cret"], ["pin",1,2]); these member names are
  // read in any case ("Params"). The same rules hold for the JSON in words() and httpText(). A
  // string value is masked as words() masks the secrets a text names by a key ("password: *****",
  // "{'password': '*****'}", "token: *****"), then as url() masks an address. Keys are read
  // with their \u and %XX escapes decoded, also by the quick look that lets most messages pass
  // unparsed. A message that cannot be read whole as one JSON value (text after it, or cut short)
  // is not shown when it may hold a secret: only its size is. The result is shortened as shown()
  // does.
  static std::string message(const std::string& text);
  // JsonCpp's styled form of `value` with secrets masked as message() does, shortened.
  static std::string styled(const Json::Value& value);
  // An address as a log line shows it (shown() applies): the password of its user part masked,
  // the user part found as the scheme defines it ("http://user:*****@host/", "http:/user:*****@host"
  // and "//user:*****@host" as a browser reads them, "sip:ali;ce:*****@host" with the ';', '?' and
  // '/' a SIP user part may hold, "mailto:bob:*****@x"; any other text is read as a bare callee,
  // "alice:*****@host", from its first ':' to its last '@'). The password starts after the first
  // ':' outside an IPv6 address's brackets ("https://[::1]:*****@host"), or after a "%3A" when
  // there is none ("alice%40corp%3A*****@host"); it may hold an unencoded '/', '?' or '#' that a
  // browser would end the host at ("http://alice:*****@host/" for "alice:s3cr/et"), unless what
  // stands before it is a host and its port. The value of every URI parameter, query or fragment
  // member whose key names a secret or a signature is masked (";password=*****", "?sig=*****",
  // "#access_token=*****", "?s%69g=*****"), the user part of a SIP URI or a bare callee starting
  // one too ("password=*****&x=1"). The value of any other member is read as a text of its own,
  // with its %XX escapes decoded ("?next=http://u:*****@e", "?next=http%3A%2F%2Fu%3A*****%40e"),
  // and JSON in it, raw or percent-encoded, by its keys ("?data={"password":"*****"}"). A bare
  // callee's ':' that ends the scheme of an address inside it ("<sip:bob@host>") or a time's
  // ("time=12:30@home") starts no password, and a number after its '@' is no host
  // ("codec:opus@48000").
  // Every later address that starts with its scheme is read as the first is
  // ("http://u:*****@h,http://v:*****@h").
  static std::string url(std::string_view url);
  // A free text (the SDK's own lines: "Placing call to sip:alice:pw@host"): the secrets it names
  // by a key masked (a credential header's value to the line's end, "Authorization: *****",
  // "X-Access-Token: *****" for "X-Access-Token: Bearer ..."; the word or the quoted text after a
  // key that names a secret and a ':' or '=' with blanks around it or not, "password : *****",
  // "password=\"*****\"", "{'password': '*****'}"; a JSON member's value,
  // "\"password\":\"*****\""; the value of a name/value pair or a list in JSON, as message()
  // masks them; see tl::redaction::maskedNamedValues), then each blank-separated word masked as url() masks an address,
  // then shown. A password may hold blanks: a word that starts an address by its scheme and a
  // password without ending it ("sip:alice:pa", a ':' in its user part and no '@') runs on to the
  // next word that holds an '@' and starts no address of its own ("sip:alice:*****@h" for
  // "sip:alice:s3c re:t@h"). A host and its port, an IPv6 address and a time start no password
  // ("sip:10.0.0.1:5060", "12:30"), and neither does a bare "label:value", which cannot be told
  // from a bare callee: "state:ringing, callee bob@example.com" is shown as it is.
  static std::string words(std::string_view text);
  // An HTTP answer's header block or body (a proxy's answer) as a log line shows it, its own line
  // breaks kept: the value of every JSON member whose key names a secret masked at any depth, and
  // of every name/value pair and command as message() masks them (a JSON body, also one cut
  // short); the values of the credential headers (one rule, in
  // NamedSecretRedaction.h) masked whatever their form, also a header set off by blanks at its
  // line's start and the folded lines that continue one; every address among its words masked as
  // url() masks one (a "Location", a link in a body), a password never running on across words.
  // Not shortened: the answer is bounded where it is read.
  static std::string httpText(std::string_view answer);
};
