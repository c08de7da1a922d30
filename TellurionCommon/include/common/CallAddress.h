#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

// A call's address (its callee) as the page gave it, read once into its parts:
//
//   [scheme ":"] [user [":" password] "@"] host [":" port] [(";" | "?") parameters]
//
// - scheme: "sip", "sips", "tunnel" or "h323", in any case; any other text before a ':' is a
//   user ("alice:pw@host" is user alice with a password; "tunnel:alice@host" is user alice,
//   "Bob Smith:pw@host" user Bob Smith).
// - the user part is the text up to the LAST '@', as URL readers read it, so a password that
//   holds '@' ("bob:p@ss@host") never names the server; its password follows its first ':' or
//   "%3A" (the colon spelt as an escape).
// - the host is the text after that '@' (the whole text after the scheme without one) up to a
//   ':', ';' or '?' ("[v6]" in brackets kept whole); the port is the text after its ':' up to
//   the next ':', ';' or '?'; the parameters follow the first ';' or '?' after the host,
//   "name=value" members between ';', '?' and '&'.
// No address is a text whose host is empty, one without a user part whose host is no host name
// or whose port is no number ("", "sip:", "+1 555 0100", "Bob Smith", "password=x&y=1"), or a
// URL of another scheme ("https://u:pw@host/x"): it is kept, has no parts, and is shown as a
// free text (LogRedaction::words()), whose forms know a URL.
//
// The engine and the SDK get text(), exactly as the page gave it; the network code gets the
// parts. A log line shows it through operator<< (writeLogText).
//
// Thread: a value; const members on any thread.
class CallAddress {
 public:
  CallAddress() = default;
  explicit CallAddress(std::string text);

  // The text as the page gave it.
  const std::string& text() const { return mText; }
  bool empty() const { return mText.empty(); }
  // Whether the text has the form above with a host; false for a phone number written with
  // blanks, a name, an empty text.
  bool isAddress() const { return mIsAddress; }

  // The parts; each empty when the text has none (or is no address). Views into text().
  std::string_view scheme() const { return mSchemeEnd == 0 ? std::string_view() : part(0, mSchemeEnd - 1); }
  std::string_view user() const { return part(mUserStart, mUserEnd); }
  bool hasPassword() const { return mPasswordStart != npos; }
  std::string_view host() const { return part(mHostStart, mHostEnd); }
  std::string_view port() const { return part(mPortStart, mPortEnd); }
  // The parameters without the ';' or '?' that opens them: "transport=tls;pin=1".
  std::string_view parameters() const { return part(mParamsStart, mText.size()); }
  // The text after the user part and its '@' (the whole text after the scheme without one):
  // host, port and parameters as written.
  CallAddress destination() const;
  // What a "tunnel:" callee places through the tunnel: its text without the "tunnel:" scheme
  // and without the port, which names the tunnel server's port ("tunnel:bob@host:443;x=1" ->
  // "bob@host;x=1"). Any other callee keeps its scheme.
  CallAddress tunnelTarget() const;

  // Writes the address as a log line shows it, all on the line: the text as it is with the
  // password and the values of parameters named by a secret (LogRedaction::namesSecret, in the
  // user part too) shown as LogRedaction::kMask ("sip:alice:*****@host", "sip:bob@h;pin=*****";
  // "tunnel:alice@host:443" as it is); controls escaped by the log files' rule, at most
  // LogRedaction::kMaxShownBytes of it and "… (N bytes)" after a cut text. No address: as
  // LogRedaction::words() shows a free text.
  void writeLogText(std::ostream& out) const;

  // The same text: the same address.
  friend bool operator==(const CallAddress& a, const CallAddress& b) { return a.mText == b.mText; }

 private:
  static constexpr std::size_t npos = std::string::npos;

  std::string_view part(std::size_t start, std::size_t end) const {
    return start == npos || end <= start ? std::string_view() : std::string_view(mText).substr(start, end - start);
  }
  void parse();

  std::string mText;
  bool mIsAddress = false;
  std::size_t mSchemeEnd = 0;  // after the scheme's ':'; 0 without a scheme
  std::size_t mUserStart = npos;
  std::size_t mUserEnd = npos;       // the ':' or "%3A" before the password, or the '@'
  std::size_t mPasswordStart = npos;
  std::size_t mAt = npos;            // the '@' that ends the user part
  std::size_t mHostStart = npos;
  std::size_t mHostEnd = npos;
  std::size_t mPortStart = npos;
  std::size_t mPortEnd = npos;
  std::size_t mParamsStart = npos;   // after the ';' or '?'
};

std::ostream& operator<<(std::ostream& out, const CallAddress& address);
