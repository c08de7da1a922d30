#include "LogRedaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kEllipsis = "\xE2\x80\xA6";

// Fails if a line can carry more than 4 KiB of an outside text, if a cut splits a UTF-8
// sequence, if the cut text does not say its whole size, or if a secret beyond the cut or in a
// long message escapes the mask.
TEST(LogRedactionTest, LongTextsAreCutAfterFourKiB) {
  const std::size_t limit = LogRedaction::kMaxShownBytes;
  ASSERT_EQ(limit, 4096u);
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::string twoByte = "\xC3\xA9";    // é
  const std::string fourByte = "\xF0\x9F\x99\x82";
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"at the limit", std::string(limit, 'a'), std::string(limit, 'a')},
      {"one byte over", std::string(limit + 1, 'a'),
       std::string(limit, 'a') + kEllipsis + " (4097 bytes)"},
      {"64 KiB", std::string(65536, 'a'), std::string(limit, 'a') + kEllipsis + " (65536 bytes)"},
      {"two-byte letter across the cut", std::string(limit - 1, 'a') + twoByte + "b",
       std::string(limit - 1, 'a') + kEllipsis + " (4098 bytes)"},
      {"four-byte letter across the cut", std::string(limit - 2, 'a') + fourByte,
       std::string(limit - 2, 'a') + kEllipsis + " (4098 bytes)"},
      {"letter ending at the cut", std::string(limit - 2, 'a') + twoByte + "b",
       std::string(limit - 2, 'a') + twoByte + kEllipsis + " (4097 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LogRedaction::classifiedText(c.text), c.expected);
    EXPECT_EQ(LogRedaction::words(c.text), c.expected);
  }

  const std::string filler(100000, 'x');
  for (const std::string& text :
       {R"({"params":{"note":")" + filler + R"(","password":"SECRET"}})",
        R"({"note":")" + filler + R"(","params":{"key":"sipPassword","value":"SECRET"}})",
        R"({"password":"SECRET","note":")" + filler + R"("})"}) {
    const std::string logged = LogRedaction::words(text);
    EXPECT_EQ(logged.find("SECRET"), std::string::npos);
    EXPECT_LE(logged.size(), limit + 32);
    EXPECT_NE(logged.find(" bytes)"), std::string::npos);
  }
}

// Fails if a name of a secret is not read as one (its value would be shown), or an ordinary name is.
TEST(LogRedactionTest, NamesOfSecretsAreKnown) {
  struct Case {
    const char* key;
    bool secret;
  };
  for (const Case& c : {Case{"sipPassword", true}, Case{"ProxyPassword", true}, Case{"pwd", true},
                        Case{"apiToken", true}, Case{"PIN", true}, Case{"authorization", true},
                        Case{"clientSecret", true}, Case{"passcode", true}, Case{"sipPass", true},
                        Case{"meetingPasscode", true}, Case{"sig", true}, Case{"SIG", true}, Case{"Signature", true},
                        Case{"X-Amz-Signature", true}, Case{"user", false}, Case{"callrate", false},
                        Case{"design", false}, Case{"signal", false}, Case{"sigs", false}, Case{"", false},
                        Case{"p%61ssword", true}, Case{"%73ig", true}, Case{"s%69g", true},
                        Case{"%54OKEN", true}, Case{"100%", false}, Case{"%zz", false},
                        // Hex letters in either case ('O' is %4F, 'o' %6f).
                        Case{"t%4Fken", true}, Case{"t%6fken", true}, Case{"passw%4Frd", true},
                        // A short name only as a word of its own, and the last word decides.
                        Case{"ping", false}, Case{"Mapping", false}, Case{"typingPin", true}, Case{"hostKey", true},
                        Case{"X-Api-Key", true}, Case{"keys", false}, Case{"authHeader", false},
                        Case{"setAuthorizationName", false}, Case{"X-Token-Count", false}, Case{"Cookie2", true},
                        Case{"Set-Cookie", true},
                        // Names run together that end in a long one, plural or not.
                        Case{"meetingpassword", true}, Case{"accesstoken", true}, Case{"clientsecret", true},
                        Case{"X-CSRF-Token", true}, Case{"passwords", true}, Case{"passphrase", true},
                        Case{"APIToken", true}, Case{"passwordless", false}, Case{"tokenize", false},
                        // "code" after a secret's name.
                        Case{"PINCode", true}, Case{"pin_code", true}, Case{"code", false}, Case{"zipCode", false},
                        Case{"passive", false}, Case{"compass", false}, Case{"spin", false}, Case{"Spinner", false}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(LogRedaction::namesSecret(c.key), c.secret);
  }
}

// Fails if the password of a URL's or a SIP URI's user part, or the value of a secret-named URI
// parameter, query or fragment member, reaches the log, or if anything else in it is changed.
TEST(LogRedactionTest, UrlPasswordIsMasked) {
  struct Case {
    const char* url;
    const char* expected;
  };
  for (const Case& c : {
           Case{"http://proxyuser:S3cret@127.0.0.1:8080/proxy.pac",
                "http://proxyuser:*****@127.0.0.1:8080/proxy.pac"},
           Case{"https://u:p@ss:w@host/x?a=b@c", "https://u:*****@host/x?a=b@c"},
           Case{"http://u:@host/", "http://u:*****@host/"},
           Case{"http://user@host/x.pac", "http://user@host/x.pac"},
           Case{"http://host/a:b@c", "http://host/a:b@c"},
           Case{"file:///etc/proxy.pac", "file:///etc/proxy.pac"},
           Case{"host:8080", "host:8080"},
           Case{"https://u:pw@h/x.zip?X-Amz-Signature=S1G&v=2&sig=S1G#p",
                "https://u:*****@h/x.zip?X-Amz-Signature=*****&v=2&sig=*****#p"},
           Case{"https://meet.test/room?passcode=111&lang=en&meetingPasscode=222&sipPass=333",
                "https://meet.test/room?passcode=*****&lang=en&meetingPasscode=*****&sipPass=*****"},
           Case{"https://meet.test/room#access_token=TOK&state=ok", "https://meet.test/room#access_token=*****&state=ok"},
           Case{"https://h/x?pass%77ord=SECRET&%70in=1234", "https://h/x?pass%77ord=*****&%70in=*****"},
           Case{"https://h/x?design=1&signal=2&passed", "https://h/x?design=1&signal=2&passed"},
           Case{"sip:alice:pw@host", "sip:alice:*****@host"},
           Case{"SIPS:alice:pw@host:5061;transport=tls", "SIPS:alice:*****@host:5061;transport=tls"},
           Case{"sip:alice@host;password=pw;transport=tcp", "sip:alice@host;password=*****;transport=tcp"},
           Case{"sip:alice@host?subject=hi&Auth=pw", "sip:alice@host?subject=hi&Auth=*****"},
           Case{"alice:pw@host", "alice:*****@host"},
           Case{"alice@host", "alice@host"},
           Case{"sip:alice@host", "sip:alice@host"},
           // Percent-encoded keys.
           Case{"https://meet.example/r?s%69g=X1&p%61ssword=X2&%73ig=X3&v=%70in",
                "https://meet.example/r?s%69g=*****&p%61ssword=*****&%73ig=*****&v=%70in"},
           // A SIP user part may hold ';', '?' and '/' (RFC 3261); its parameters are masked too.
           Case{"sip:ali;ce:PW@h", "sip:ali;ce:*****@h"},
           Case{"sip:al?ice:PW@h;transport=tcp", "sip:al?ice:*****@h;transport=tcp"},
           Case{"sips:al/ice:PW@h?subject=x&token=T", "sips:al/ice:*****@h?subject=x&token=*****"},
           Case{"sip:+1-212-555-1212;postd=pp22:PW@h;user=phone", "sip:+1-212-555-1212;postd=pp22:*****@h;user=phone"},
           Case{"sip:alice;password=PW@host", "sip:alice;password=*****@host"},
           Case{"sip:alice;password=PW:PW2@host;token=T", "sip:alice;password=*****@host;token=*****"},
           Case{"sip:host;transport=tcp", "sip:host;transport=tcp"},
           // Slashes after a known scheme as a browser reads them; what is no address by its
           // scheme is a bare callee, its user name masked with its password.
           Case{"http:/alice:PW@h/", "http:*****@h/"},
           Case{"http:alice:PW@h/x", "http:*****@h/x"},
           Case{"https:\\\\alice:PW@h\\x", "https:*****@h\\x"},
           Case{"HTTPS:///alice:PW@h/", "HTTPS:///alice:*****@h/"},
           Case{"//alice:PW@h/", "//alice:*****@h/"},
           Case{"\\\\alice:PW@h/", "\\\\alice:*****@h/"},
           Case{"//host/a:b@c", "//host/a:*****@c"},
           Case{"rtsp://u:PW@h/a:b@c", "rtsp://u:*****@h/a:b@c"},
           // Any other text is a bare callee: from its first ':' to its last '@'; one that holds an
           // address is read as a free text.
           Case{"tunnel:bob@host", "tunnel:*****@host"},
           Case{"alice;x:PW@host", "alice;x:*****@host"},
           Case{"callee=http://u:PW@h/", "callee=http://u:*****@h/"},
           // An address inside a callee is read as an address; a callee holds no time or rate.
           Case{"<sip:bob@example.org>", "<sip:bob@example.org>"},
           Case{"<sip:alice:PW@h>", "<sip:alice:*****@h>"},
           Case{"codec:opus@48000", "codec:*****@48000"},
           Case{"time=12:30@home", "time=12:*****@home"},
           Case{"alice:12@home", "alice:*****@home"},
           // A member's value read as an address of its own, its escapes decoded in either case.
           Case{"https://h/x?next=http://u:PW@e", "https://h/x?next=http://u:*****@e"},
           Case{"https://h/x?next=http://u:PW@e/p?q=1&token=T", "https://h/x?next=http://u:*****@e/p?q=1&token=*****"},
           Case{"https://h/x?next=http%3A%2F%2Fu%3APW%40e&v=1", "https://h/x?next=http%3A%2F%2Fu%3A*****%40e&v=1"},
           Case{"https://h/x?next=http%3a%2f%2fu%3aPW%40e", "https://h/x?next=http%3a%2f%2fu%3a*****%40e"},
           Case{"https://h/x#next=http%253A%252F%252Fu%253APW%2540e", "https://h/x#next=http%253A%252F%252Fu%253A*****%2540e"},
           Case{"https://h/x?next=https%3A%2F%2Fe%2Fr%3Ftoken%3DT", "https://h/x?next=https%3A%2F%2Fe%2Fr%3Ftoken%3D*****"},
           Case{"https://h/x?a=sip:bob:PW@h2&b=2", "https://h/x?a=sip:bob:*****@h2&b=2"},
           // JSON in a value, raw or percent-encoded, read by its keys; a session's key and a bare
           // callee in a value are no standard form.
           Case{"https://h/x?data={\"password\":\"PW\",\"a\":1}", "https://h/x?data={\"password\":\"*****\",\"a\":1}"},
           Case{"https://h/x?data=%7B%22password%22%3A%22PW%22%7D&v=1", "https://h/x?data=%7B%22password%22%3A%22*****%22%7D&v=1"},
           Case{"https://h/x?session_id=S&v=1", "https://h/x?session_id=S&v=1"},
           Case{"https://h/x?callee=alice:PW@h2", "https://h/x?callee=alice:PW@h2"},
           // The first member of a bare callee's or a SIP URI's user part.
           Case{"password=PW&x=1", "password=*****&x=1"},
           Case{"sip:password=PW&x=1", "sip:password=*****&x=1"},
           Case{"pin=PW", "pin=*****"},
           // Every address that starts with its scheme.
           Case{"http://u:PW@h,http://v:PW2@h", "http://u:*****@h,http://v:*****@h"},
           Case{"http://u:PW@h/a http://v:PW2@h/b", "http://u:*****@h/a http://v:*****@h/b"},
           Case{"https://h/a,sips:bob:PW@h2;token=T", "https://h/a,sips:bob:*****@h2;token=*****"},
           Case{"http://h/a,rtsp://v:PW@h2/", "http://h/a,rtsp://v:*****@h2/"},
           // Nothing to mask: a value without a password, a plain first member, a key that is a
           // host, a second address without a password, a value that is no address.
           Case{"https://h/x?next=https://e/p&lang=en", "https://h/x?next=https://e/p&lang=en"},
           Case{"https://h/x?next=http%3A%2F%2Fe%2Fp%3Fa%3D1", "https://h/x?next=http%3A%2F%2Fe%2Fp%3Fa%3D1"},
           Case{"https://h/?when=12:30&who=bob@h2", "https://h/?when=12:30&who=bob@h2"},
           Case{"x=1&lang=en", "x=1&lang=en"},
           Case{"https://token.example/a=1", "https://token.example/a=1"},
           Case{"https://h/a,https://b@h2/c", "https://h/a,https://b@h2/c"},
           Case{"http://h/a:b@c,x:y@z", "http://h/a:b@c,x:y@z"},
           // A password that holds what a browser would end the host at, its ':' escaped, an
           // IPv6 address before it; a mail address; short names only as listed.
           Case{"http://alice:s3cr/et@host/", "http://alice:*****@host/"},
           Case{"http://alice:s3c?ret@host/x?token=T", "http://alice:*****@host/x?token=*****"},
           Case{"http://alice:s3c#ret@host/", "http://alice:*****@host/"},
           Case{"https://u:a\\b@h\\x", "https://u:*****@h\\x"},
           Case{"http://host:8080/a@b", "http://host:8080/a@b"},
           Case{"http://[::1]/a:b@c", "http://[::1]/a:b@c"},
           Case{"alice%40corp%3As3cret@host", "alice%40corp%3A*****@host"},
           Case{"https://[::1]:s3cret@host", "https://[::1]:*****@host"},
           Case{"mailto:bob:s3cret@x", "mailto:bob:*****@x"},
           Case{"mailto:bob@x?subject=hi", "mailto:bob@x?subject=hi"},
           Case{"https://h/x;jsessionid=S1?pw=S2&api_key=S3&pwr=1", "https://h/x;jsessionid=S1?pw=S2&api_key=*****&pwr=1"},
           // A browser ends a special address's host at a '\\' too.
           Case{"https://h\\a:b@c", "https://h\\a:b@c"},
           // A separator inside a password starts no member, so the path is no member's value.
           Case{"https://u:p;k=v@h/a:b@c", "https://u:*****@h/a:b@c"},
           // A prose value runs to the next blank.
           Case{"pin=1234,https://h/?a=b", "pin=*****"},
       }) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(LogRedaction::url(c.url), c.expected);
  }
  // The SDK's own lines name addresses among other words.
  EXPECT_EQ(LogRedaction::words("Placing call to sip:alice:pw@host;password=pw2 now"),
            "Placing call to sip:alice:*****@host;password=***** now");
  EXPECT_EQ(LogRedaction::words("Call connected to bob@host, a=b"), "Call connected to bob@host, a=b");
  // An address relative to the page's scheme is no address in a free text.
  EXPECT_EQ(LogRedaction::words("Placing call to sip:ali;ce:pw@host\tand //bob:pw@h2/?s%69g=S"),
            "Placing call to sip:ali;ce:*****@host\\tand //bob:pw@h2/?s%69g=S");
}

// Fails if an outside text can end its log line early (CR, LF), forge a line of its own, stop a
// reader at a NUL, carry another raw control (DEL, NEL and the other C1 controls, LS, PS) or an
// invalid UTF-8 byte into the line, or if an escape pushes the shown part past the limit or is
// split by the cut.
TEST(LogRedactionTest, ControlsAreEscapedAndInvalidUtf8Replaced) {
  const std::string kFffd = "\xEF\xBF\xBD";
  const std::size_t limit = LogRedaction::kMaxShownBytes;
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"CR LF and a forged line", "x\r\n2026-Dec-14 12:00:00 [  1] [ERROR] [avc]\tforged",
       "x\\r\\n2026-Dec-14 12:00:00 [  1] [ERROR] [avc]\\tforged"},
      {"other C0 controls and DEL", "\x01\x1b[31m\x1f\x7f", "\\x01\\x1b[31m\\x1f\\x7f"},
      {"C1 controls, LS and PS; NBSP kept", "\xC2\x85\xC2\x9F\xC2\xA0\xE2\x80\xA8\xE2\x80\xA9",
       "\\u0085\\u009f\xC2\xA0\\u2028\\u2029"},
      {"valid UTF-8 kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82"},
      {"lone continuation", "a\x80z", "a" + kFffd + "z"},
      {"cut-short sequence", "a\xE2\x82", "a" + kFffd + kFffd},
      {"overlong", "\xC0\xAF", kFffd + kFffd},
      {"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"escape that would pass the limit", std::string(limit - 1, 'a') + std::string(1, '\0'),
       std::string(limit - 1, 'a') + "\xE2\x80\xA6 (4096 bytes)"},
      {"C1 escape that would pass the limit", std::string(limit - 5, 'a') + "\xC2\x85",
       std::string(limit - 5, 'a') + "\xE2\x80\xA6 (4093 bytes)"},
      {"escapes up to the limit", std::string(limit / 4, '\n'), [&] {
         std::string all;
         for (std::size_t i = 0; i < limit / 4; ++i) all += "\\n";
         return all;
       }()},
      {"many NULs", std::string(limit, '\0'), [&] {
         std::string all;
         for (std::size_t i = 0; i < limit / 4; ++i) all += "\\x00";
         return all + "\xE2\x80\xA6 (4096 bytes)";
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LogRedaction::classifiedText(c.text), c.expected);
    EXPECT_EQ(LogRedaction::words(c.text), c.expected);
  }
  // Addresses go through the same form.
  EXPECT_EQ(LogRedaction::url(std::string("https://h/a\nb\0", 14)), "https://h/a\\nb\\x00");
}

}  // namespace
