#include "LogRedaction.h"

#include <gtest/gtest.h>

#include <random>

#include <sstream>
#include <string>
#include <vector>

namespace {

// How a free text reaches a line: a line of the SDK or a plug-in's own text (words), a proxy's
// answer (httpText), a text the line knows to be an address or a callee (url), a named value
// (value, with its key), an SDK line that may repeat the callee placed (words, with the callee
// as the key).
enum class Path { kWords, kHttp, kUrl, kValue, kCallee };

std::string shown(Path path, const std::string& text, const char* key) {
  switch (path) {
    case Path::kWords:
      return LogRedaction::words(text);
    case Path::kHttp:
      return LogRedaction::httpText(text);
    case Path::kUrl:
      return LogRedaction::url(text);
    case Path::kValue:
      // A named value's line: the mask for a secret's name, else the value as free text.
      return LogRedaction::namesSecret(key) ? LogRedaction::kMask : LogRedaction::words(text);
    case Path::kCallee:
      return LogRedaction::words(text, {"sip:other@h", key});
  }
  return {};
}

// `text` as the value of a JSON member, in JSON that is the content of a string, `depth` times.
std::string jsonIn(std::string text, int depth) {
  for (int i = 0; i < depth; ++i) {
    std::string quoted = "{\"m\":\"";
    for (const char c : text) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    text = quoted + "\"}";
  }
  return text;
}

// Fails if a free text shows a secret that it holds in one of the standard forms (an address's
// user password, a credential, cookie or "...-Token" header, the value after a secret's name and
// ':' or '=', a JSON member or name/value pair named by a secret, also inside a JSON string, an
// SDP key, an OAuth or digest parameter of a query or fragment, an HTML form field named by a
// secret), or if it changes anything else: an ordinary text is shown as it is, and what stands
// around a masked value (an address's host and path, a quote, a JSON text's spacing) stays.
TEST(LogRedactionFreeTextTest, StandardFormsMaskedOrdinaryTextsKept) {
  struct Case {
    const char* name;
    Path path;
    std::string text;
    std::string expected;  // empty: shown as it is
    const char* key = "note";
  };
  using P = Path;
  const std::vector<Case> cases = {
      // Addresses: the user password, only in an address; the rest of it kept.
      {"SIP address", P::kWords, "Placing call to sip:alice:S3cret@host;transport=tcp now",
       "Placing call to sip:alice:*****@host;transport=tcp now"},
      {"sips, mailto and tel", P::kWords, "sips:a:S1@h mailto:b:S2@x tel:c:S3@h",
       "sips:a:*****@h mailto:b:*****@x tel:c:*****@h"},
      {"address keeps its host and path", P::kWords,
       "Cloning https://x-access-token:S3cret@git-host/org/repo.git into work",
       "Cloning https://x-access-token:*****@git-host/org/repo.git into work"},
      {"address with a secret-named parameter", P::kWords, "Calling sip:bob@host;password=S3cret;transport=tcp",
       "Calling sip:bob@host;password=*****;transport=tcp"},
      {"address inside a query value, percent-encoded", P::kWords,
       "Opening https://h/x?next=http%3A%2F%2Fu%3AS3cret%40e&v=1",
       "Opening https://h/x?next=http%3A%2F%2Fu%3A*****%40e&v=1"},
      {"two addresses", P::kWords, "http://u:S1@h,http://v:S2@h", "http://u:*****@h,http://v:*****@h"},
      {"a password holding '@': the user part ends at the last", P::kWords, "Opening https://u:p@ss@host/x",
       "Opening https://u:*****@host/x"},
      {"a file's name in a path, whatever its extension", P::kWords,
       "cannot read the signature /tmp/u/download.vz.sig: Is a directory",
       "cannot read the signature /tmp/u/download.vz.sig: Is a directory"},
      {"a dotted property named by a secret", P::kWords, "spring.datasource.password=S3cret loaded",
       "spring.datasource.password=***** loaded"},
      {"a sip password holding '@': the host follows the last", P::kWords,
       "Remote name = sip:alice:p@ssS3@127.0.0.1;transport=tcp, mail bob@example.com",
       "Remote name = sip:alice:*****@127.0.0.1;transport=tcp, mail bob@example.com"},
      {"a sip address's '@'s after its host are no user part's", P::kWords, "sip:bob@host;x=a@b?h=c@d",
       "sip:bob@host;x=a@b?h=c@d"},
      {"a password after an escaped ':'", P::kWords, "Connected to sip:alice%3AS3cret@h and https://bob%3aS4@h/",
       "Connected to sip:alice%3A*****@h and https://bob%3a*****@h/"},
      {"bare callee, where the line knows it is one", P::kUrl, "alice:S3cret@host", "alice:*****@host"},
      {"bare query of a callee", P::kUrl, "password=S3cret&x=1", "password=*****&x=1"},
      {"callee password holding a blank", P::kUrl, "sip:alice:one two@h", "sip:alice:*****@h"},
      {"the callee an SDK line repeats", P::kCallee, "Placing call to sip:alice:one two@h failed: 19",
       "Placing call to sip:alice:*****@h failed: 19", "sip:alice:one two@h"},
      {"IPv6 host before a password", P::kWords, "Opening https://[::1]:S3cret@host", "Opening https://[::1]:*****@host"},
      {"password beside a second address", P::kHttp, "Location: https://h/?next=http%3A%2F%2Fu%3AS1%40e,http://v:S2@h\r\n",
       "Location: https://h/?next=http%3A%2F%2Fu%3A*****%40e,http://v:*****@h\\r\n"},
      {"addresses in a page", P::kHttp,
       "<p><a href=\"https://h/login?access_token=S1\">https://u:S2@h/</a>\n\tor sip:ali;ce:S3@h</p>",
       "<p><a href=\"https://h/login?access_token=*****\">https://u:*****@h/</a>\n\\tor sip:ali;ce:*****@h</p>"},
      // HTTP credential and cookie headers, whatever their value, and "...-Token", "-Key", "-Secret".
      {"Authorization in an SDK line", P::kWords, "Sending Authorization: Basic YWxpY2U6czNjcmV0",
       "Sending Authorization: *****"},
      {"credential and cookie headers", P::kHttp,
       "HTTP/1.1 407 Proxy Authentication Required\r\nSet-Cookie: session=S1; Path=/\r\nCookie: SID=S2\r\n"
       "Proxy-Authorization: NTLM S3\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n\r\n",
       "HTTP/1.1 407 Proxy Authentication Required\\r\nSet-Cookie: *****\\r\nCookie: *****\\r\n"
       "Proxy-Authorization: *****\\r\nProxy-Authenticate: Basic realm=\"corp\"\\r\n\\r\n"},
      {"token headers without a scheme", P::kHttp,
       "X-CSRF-Token: S1\r\nX-Vault-Token: S2\r\nPrivate-Token: S3\r\nX-Api-Key: S4\r\nX-Client-Secret: S5\r\n",
       "X-CSRF-Token: *****\\r\nX-Vault-Token: *****\\r\nPrivate-Token: *****\\r\nX-Api-Key: *****\\r\n"
       "X-Client-Secret: *****\\r\n"},
      {"credential header to the line's end", P::kWords, "Proxy-Authorization: NTLM TlRMTVNT\nnext",
       "Proxy-Authorization: *****\\nnext"},
      {"secret-named header with a scheme", P::kWords, "Header X-Access-Token: Bearer abc", "Header X-Access-Token: *****"},
      {"secret-named header, whole value", P::kWords, "Sent X-Vault-Token: s1 s2\nnext", "Sent X-Vault-Token: *****\\nnext"},
      {"a quoted header name is a JSON-like member's", P::kWords, "Config {'X-Api-Key': 'k1', 'user': 'bob'}",
       "Config {'X-Api-Key': '*****', 'user': 'bob'}"},
      {"an answer's line that starts with a secret's name is a header", P::kHttp, "password: a b\r\nVia: x\r\n",
       "password: *****\\r\nVia: x\\r\n"},
      {"scheme after a secret's name", P::kWords, "token: Bearer abc def", "token: *****"},
      // A line that starts with a blank continues the header before it.
      {"folded header, blanks before a colon", P::kHttp,
       "Set-Cookie: a=S1;\r\n  b=S2\r\nAuthorization\t: Basic S3\r\n Cookie2: $Version=S4\r\nVia: 1.1 squid\r\n",
       "Set-Cookie: *****\\r\n  *****\\r\nAuthorization\\t: *****\\r\n *****\\r\nVia: 1.1 squid\\r\n"},
      // The value after a secret's name and ':' or '='.
      {"name and colon", P::kWords, "Registering with password: S3cret as bob", "Registering with password: ***** as bob"},
      {"blanks around the mark, none after a colon", P::kWords, "Set password = s3cret now sipPassword:S1 PIN: 1234",
       "Set password = ***** now sipPassword:***** PIN: *****"},
      {"names run together", P::kWords, "meetingpassword=S1 accesstoken: S2 clientsecret=S3 ok",
       "meetingpassword=***** accesstoken: ***** clientsecret=***** ok"},
      {"short names as words of their own", P::kWords, "PIN: 1234 hostKey: S1 auth=S2 sig=S3 pwd: S4",
       "PIN: ***** hostKey: ***** auth=***** sig=***** pwd: *****"},
      {"label of two words", P::kWords, "PIN code: 1234 accepted", "PIN code: ***** accepted"},
      {"quoted value with an escaped quote", P::kWords, "Set password: \"ab\\\"cd\" now", "Set password: \"*****\" now"},
      {"single-quoted holding a blank", P::kWords, "Set password='a b' ok", "Set password='*****' ok"},
      {"escaped quotes around the name, from the text's start", P::kWords, R"(\"password\":\"S3cret\", \"user\":\"bob\")",
       R"(\"password\":\"*****\", \"user\":\"bob\")"},
      {"single-quoted", P::kWords, "Config {'password': 'a b', 'user': 'bob'}", "Config {'password': '*****', 'user': 'bob'}"},
      {"named value's own text", P::kValue, "password: s3cret", "password: *****"},
      {"named value of a secret", P::kValue, "S3cret", "*****", "meetingPassword"},
      {"named value that is an address", P::kValue, "https://a:S3cret@h/x.zip?sig=S2&v=1", "https://a:*****@h/x.zip?sig=*****&v=1",
       "latestVersionURL"},
      // JSON members and name/value pairs named by a secret, also inside a JSON string.
      {"JSON member, spacing kept", P::kWords, "Config { \"user\" : \"bob\", \"password\" : \"s3 cret\", \"n\": 0.1 }",
       "Config { \"user\" : \"bob\", \"password\" : \"*****\", \"n\": 0.1 }"},
      {"JSON object under a secret", P::kWords, "Config {\"auth\":{\"k\":\"a}b\"},\"a\":1}", "Config {\"auth\":*****,\"a\":1}"},
      {"JSON object under a secret, last in its object", P::kWords, R"({"password":{"password":1}})",
       R"({"password":*****})"},
      {"JSON name/value pair", P::kWords, "Form {\"fields\":[{\"name\":\"password\",\"value\":\"S3cret\"}]}",
       "Form {\"fields\":[{\"name\":\"password\",\"value\":\"*****\"}]}"},
      {"JSON inside a JSON string", P::kWords, "Event {\"data\":\"{\\\"token\\\":\\\"S3cret\\\",\\\"a\\\":1}\"}",
       "Event {\"data\":\"{\\\"token\\\":\\\"*****\\\",\\\"a\\\":1}\"}"},
      {"JSON array under a secret, a bracket in its string", P::kWords, "Config {\"token\":[\"abc]def\",\"ghi\"],\"a\":1}",
       "Config {\"token\":*****,\"a\":1}"},
      {"JSON key ending in an escaped backslash", P::kWords, "Config {\"password\\\\\":\"s3cret\"}",
       "Config {\"password\\\\\":\"*****\"}"},
      {"JSON pair's value of another name", P::kWords, "Config {\"name\":\"password\",\"text\":\"bob\"}",
       "Config {\"name\":\"password\",\"text\":\"*****\"}"},
      {"JSON escapes: a key spelt with one, a secret after a pair of them", P::kWords,
       R"(Config {"pass\u0077ord":"S1","n":"caf\u00e9","d":"\ud83d\ude00 \u0070in: 1234"})",
       R"(Config {"pass\u0077ord":"*****","n":"caf\u00e9","d":"\ud83d\ude00 \u0070in: *****"})"},
      {"JSON in a part that is no JSON", P::kWords, "[cfg {\"name\":\"password\",\"value\":\"S\"}]",
       "[cfg {\"name\":\"password\",\"value\":\"*****\"}]"},
      {"a text three strings deep", P::kWords, jsonIn("password: S3cret", 3), jsonIn("password: *****", 3)},
      {"JSON member repeated: read as prose", P::kWords, "Config {\"password\":\"S1\",\"password\":\"S2\"}",
       "Config {\"password\":\"*****\",\"password\":\"*****\"}"},
      {"JSON cut short", P::kHttp, "{\"a\":1,\"password\":\"S1", "{\"a\":1,\"password\":\"*****"},
      {"JSON body of an answer", P::kHttp, "{\"user\":\"bob\",\n \"access_token\": \"S1\",\"pin\":1234}",
       "{\"user\":\"bob\",\n \"access_token\": \"*****\",\"pin\":*****}"},
      // SDP keys.
      {"SDP crypto key", P::kWords, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:S3cretKeyMaterial|2^20|1:32",
       "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:*****|2^20|1:32"},
      {"SDP ICE password", P::kHttp, "a=ice-ufrag:F7gI\r\na=ice-pwd:S3cret\r\n", "a=ice-ufrag:F7gI\\r\na=ice-pwd:*****\\r\n"},
      // OAuth, OpenID and digest parameters in a query or fragment.
      {"OAuth parameters", P::kWords,
       "Redirect https://h/cb?code=S1&state=ok#access_token=S2&id_token=S3&refresh_token=S4",
       "Redirect https://h/cb?code=*****&state=ok#access_token=*****&id_token=*****&refresh_token=*****"},
      {"client secret, jwt and digest values", P::kUrl, "https://h/t?client_secret=S1&jwt=S2&response=S3&ha1=S4&nc=1",
       "https://h/t?client_secret=*****&jwt=*****&response=*****&ha1=*****&nc=1"},
      // HTML form fields named by a secret.
      {"form field", P::kHttp, "<form><input name=\"password\" value=\"S1\"><input name=\"user\" value=\"bob\"></form>",
       "<form><input name=\"password\" value=\"*****\"><input name=\"user\" value=\"bob\"></form>"},
      {"password-type field, value first", P::kHttp, "<INPUT value='S1' type=password name=pw>",
       "<INPUT value='*****' type=password name=pw>"},
      // Only the first kMaxReadBytes are read; a text cut there says how long it was.
      {"a text as long as is read", P::kWords, "password: " + std::string(LogRedaction::kMaxReadBytes - 10, 'x'),
       "password: *****"},
      {"a text one byte longer", P::kWords, "password: " + std::string(LogRedaction::kMaxReadBytes - 9, 'x'),
       "password: *****\xE2\x80\xA6 (" + std::to_string(LogRedaction::kMaxReadBytes + 1) + " bytes)"},
      // Ordinary texts, shown as they are.
      {"contact", P::kWords, "Contact: bob@example.com", ""},
      {"contact in an answer", P::kHttp, "Contact: bob@example.com", ""},
      {"time and a mail address", P::kWords, "Standup 09:30 with alice@corp.example", ""},
      {"aspect ratio", P::kWords, "16:9@30fps", ""},
      {"codec", P::kWords, "codec:opus@48kHz", ""},
      {"Windows path", P::kWords, "C:\\Users\\bob\\logo@2x.png", ""},
      {"time with seconds", P::kWords, "9:05:59@host", ""},
      {"setter's name", P::kWords, "setAuthorizationName: bob", ""},
      {"prose label", P::kWords, "Meeting password is: see the invitation", ""},
      {"words holding a short name", P::kWords, "Mapping: 3 streams, spin: 2, passive: yes, bypass: on, keys: 4", ""},
      {"names that end otherwise", P::kWords, "passwordless: true, tokenize: no, X-Token-Count: 3", ""},
      {"address without a password", P::kWords, "Contact <sip:bob@example.org> at https://h/a@b?design=1&signal=2", ""},
      {"host and port", P::kWords, "REGISTER to 10.0.0.1:5060 for alice@example.com", ""},
      {"labels before addresses", P::kWords,
       "state:ringing then sip:bob@host answered, callee bob@example.com via proxy.example:5061 at 12:30:05", ""},
      {"rate and time", P::kWords, "Audio codec:opus@48000 at time=12:30@home", ""},
      {"JSON without a secret", P::kWords, "Config {\"passive\":true,\"compass\":\"n\",\"spin\":1,\"name\":\"user\",\"text\":\"bob\"}", ""},
      {"brackets and quotes in prose", P::kWords, "[INFO] said \"hi\" {x} [pin] [\"a\"]", ""},
      {"port in an answer", P::kHttp, "Contact: <sip:pbx:5060>, owner bob@example.com\r\nX-State: state:ringing\r\n",
       "Contact: <sip:pbx:5060>, owner bob@example.com\\r\nX-State: state:ringing\\r\n"},
      // The same as a named value's text ("Param added. Key: note, Value: ...").
      {"contact, a named value", P::kValue, "Contact: bob@example.com", ""},
      {"time and a mail address, a named value", P::kValue, "Standup 09:30 with alice@corp.example", ""},
      {"aspect ratio, a named value", P::kValue, "16:9@30fps", ""},
      {"codec, a named value", P::kValue, "codec:opus@48kHz", ""},
      {"Windows path, a named value", P::kValue, "C:\\Users\\bob\\logo@2x.png", ""},
      {"time with seconds, a named value", P::kValue, "9:05:59@host", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown(c.path, c.text, c.key), c.expected.empty() ? c.text : c.expected);
  }
}

// Fails if the quick look that lets a free text without any mark of a secret skip the full
// reading skips one that the full reading masks: texts made of the pieces of every standard form
// (names of secrets and parts of them, marks, schemes, escapes) are masked alike with and without
// it (a callee list that the text never holds takes the full reading).
TEST(LogRedactionFreeTextTest, TheQuickLookSkipsNoTextTheFullReadingMasks) {
  const std::vector<std::string> pieces = {
      // Whole marks of the standard forms.
      "https://u:", "sip:alice:", "S3@host", "?sig=", "&ha1=", "#access_token=", ";pin=", "?code=", "&jwt=",
      "&response=", "?p%61ss=", "{\"\\u0070assword\":\"x\"}", "&t%6Fken=", "p%61ss", "alice%3As", "%253A", "{\"", "\":\"", "\\\"", "<input name=", " type=password",
      " value=", "Authorization: ", "Bearer ", "a=crypto:1 AES inline:", "a=ice-pwd:", "X-Api-Key: ",
      // Their pieces and near misses.
      "pass", "Pa", "ss", "word", "pwd", "PIN", "pi", "n", "token", "tok", "secret", "key", "auth", "sig", "cookie",
      "code", "jwt", "ha1", "response", "crypto", "a=", "ice-", "inline", "Basic ", "name", "value", "type", "p",
      "x", "bob", "host", "443", ":", "=", "@", "\"", "'", "\\", "%", "3A", "61", "<", ">", "{", "}", "[", "]",
      " ", "\n", "\r", "?", "&", "#", ";", "/", "//", "https", "sip", "tel", "mailto", ",", ".", "-", "_"};
  std::mt19937 random(20261216);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 14);
  const std::vector<std::string> noCallee = {"\x01 no text holds this"};
  int masked = 0;
  for (int i = 0; i < 30000; ++i) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += pieces[pick(random)];
    const std::string full = LogRedaction::words(text, noCallee);
    ASSERT_EQ(LogRedaction::words(text), full) << text;
    // What a log statement writes, which takes the quick look on its own way.
    std::ostringstream written;
    LogRedaction::writeWords(text, written);
    ASSERT_EQ(written.str(), full) << text;
    masked += full.find(LogRedaction::kMask) != std::string::npos ? 1 : 0;
  }
  // The texts reach the masks: a table that masks nothing would prove nothing.
  EXPECT_GT(masked, 300);
  // Past the shown and the read bounds, where the line ends in the whole text's size.
  for (const std::size_t size : {LogRedaction::kMaxShownBytes + 1, LogRedaction::kMaxReadBytes + 1}) {
    for (const std::string& text : {std::string(size, 'x'), std::string(size - 8, 'x') + "?sig=abc"}) {
      std::ostringstream written;
      LogRedaction::writeWords(text, written);
      EXPECT_EQ(written.str(), LogRedaction::words(text, noCallee)) << size;
    }
  }
}

}  // namespace
