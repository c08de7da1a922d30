#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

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

  // For a value the code has classified (a type with writeLogText(), see tl::LogStream), whose
  // text is masked by its own rule already: that text as a line shows it, all on the line, by the
  // log files' own rule (tl::LogTextForm) with its line breaks and tab escaped too: NUL, CR, LF,
  // tab and every other C0 control escaped ("\x00", "\r", "\n", "\t"), DEL, the C1 controls,
  // U+2028 and U+2029 as well ("\x7f", "\u0085", "\u2028"), each byte that starts no valid
  // UTF-8 sequence as U+FFFD; at most kMaxShownBytes of that (never ending inside an escape or a
  // UTF-8 sequence), followed by "… (N bytes)" when something was left out, N being the text's
  // whole size. A log statement shows every other text as free text (words()).
  static std::string classifiedText(std::string_view masked);

  // Whether a name names a secret: read with its %XX escapes decoded and split into words (at
  // every character that is no letter, where a small letter meets a capital, and before the last
  // capital of a run a small letter follows), its last word ends in "password", "passwd",
  // "passcode", "passphrase", "token" or "secret", plural or not ("sipPassword",
  // "meetingpassword", "X-CSRF-Token", "clientsecret"), or is "pin", "pass", "pwd", "key",
  // "auth", "sig", "signature", "authorization" or "cookie" ("hostKey", "PIN", "p%61ss"), or is
  // "code" after one of those ("PIN code"); "passwordless", "tokenize", "X-Token-Count",
  // "setAuthorizationName", "spin", "keys" name none.
  static bool namesSecret(std::string_view key);

  // An address or callee as a log line shows it (classifiedText() applies): the whole text is one
  // address, its user part's password masked ("sip:alice:*****@host", "https://u:*****@h/x"),
  // without a scheme of its own a bare callee ("alice:*****@host", "password=*****&x=1"); then
  // the secrets it holds as a free text (words()): its parameters, query and fragment members
  // named by a secret, OAuth and digest values among them ("?sig=*****", "#access_token=*****",
  // "?code=*****"), the addresses in them.
  static std::string url(std::string_view url);

  // A free text (the SDK's own lines, a plug-in's message) with the secrets it holds in the
  // standard forms masked, all else as it is, then shown:
  // - an address's user password, only in an address: a scheme with "//", or "sip:", "sips:",
  //   "tel:", "mailto:" ("Cloning https://x-access-token:*****@git-host/org/repo.git"); its
  //   parameters, query and fragment members named by a secret or OAuth and digest values;
  //   a query value's %XX-decoded text is read as a free text too;
  // - the value after a name that names a secret (namesSecret) and ':' or '=' ("password:
  //   *****", "pin=*****", "PIN code: *****", "'password': '*****'"), a quoted one within its
  //   quotes; an HTTP header named by a secret (the credential and cookie headers,
  //   "...-Token", "...-Key", "...-Secret") and a value that starts with an authentication scheme
  //   to the line's end ("Authorization: *****");
  // - in JSON read whole by the JSON reader, each member named by a secret and a name/value
  //   pair's value ({"name":"password","value":"*****"}); a JSON string's content is read as a
  //   free text ("{\"token\":\"*****\"}" in a string), its spelling kept;
  // - an SDP "a=crypto:" line's keys ("inline:*****|2^20") and "a=ice-pwd:*****";
  // - an HTML form field named by a secret or of type "password" (value="*****").
  // Nothing else: "Contact: bob@example.com", "16:9@30fps" and "Meeting password is: ..." are
  // shown as they are. When the line knows callees it may hold (`callees`, the addresses the
  // engine placed calls to), each copy of one in the text is read as url() reads it. Only the
  // first kMaxReadBytes of a longer text are read, which is more than a line shows.
  static std::string words(std::string_view text, const std::vector<std::string>& callees = {});
  // words(text) written to `out`, the same bytes: how a log statement shows a variable's text. A
  // text with no mark of any mask (most of a line's variables) is written as it is read, with no
  // string made for it.
  static void writeWords(std::string_view text, std::ostream& out);
  // How much of a free text words() reads: each masked value within a line's 4 KiB lies there,
  // and a long text costs no more than this.
  static constexpr std::size_t kMaxReadBytes = 16 * kMaxShownBytes;

  // An HTTP answer's header block or body (a proxy's answer) as a log line shows it: masked as
  // words() masks a free text, every "name:" that starts a line read as a header; its own line
  // breaks kept and not shortened: the answer is bounded where it is read.
  static std::string httpText(std::string_view answer);
  // An HTTP answer's header block or body in a log statement: shown as httpText() shows it.
  class HttpAnswer {
   public:
    // Refers to `answer`: used within the statement that makes it.
    explicit HttpAnswer(std::string_view answer) : mAnswer(answer) {}
    void writeLogText(std::ostream& out) const;

   private:
    std::string_view mAnswer;
  };
};
