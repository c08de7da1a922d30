#include "LogRedaction.h"

#include <gtest/gtest.h>

#include <json/reader.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kEllipsis = "\xE2\x80\xA6";

std::string streamed(const LogRedaction::Shown& shown) {
  std::ostringstream out;
  out << shown;
  return out.str();
}

// Fails if a secret in any spelling, position or form (member, "key"/"value" pair, escaped key,
// signature member, query or fragment member, comment, text after the message, cut-short text,
// the "params" of a command that sets a secret in any shape) survives into the message's log
// text, or if a message without one is changed.
TEST(LogRedactionTest, MessageMasksEverySecret) {
  struct Case {
    const char* name;
    std::string text;
    bool unchanged;
    std::string logged = {};  // when set, the unchanged message as the line shows it
  };
  const std::vector<Case> cases = {
      {"no secret", R"({"target":"host","name":"ping"})", true},
      {"word in a value only", R"({"target":"host","name":"password"})", true},
      {"pair of a plain key", R"({"params":{"key":"user","value":"bob"}})", true},
      {"nested", R"({"target":"avcClient","params":{"user":"u","password":"SECRET"}})", false},
      {"in an array", R"({"a":[{"password":"SECRET"}]})", false},
      {"number", R"({"password":12345678})", false},
      {"callee with a password", R"({"name":"startCall","params":{"address":"sip:alice:SECRET@host"}})", false},
      {"callee with a password parameter", R"({"params":{"address":"sip:bob@host;password=SECRET"}})", false},
      {"address with a secret query member", R"({"note":"ping","url":"https://h/x?token=SECRET"})", false},
      {"callee without a password", R"({"name":"startCall","params":{"address":"bob@host"}})", true},
      {"pass words", R"({"passcode":"SECRET","sipPass":"SECRET","meetingPasscode":12345678})", false},
      {"pass word in a pair", R"({"name":"addParam","params":{"key":"meetingPasscode","value":"SECRET"}})", false},
      {"object value", R"({"token":{"a":"SECRET"}})", false},
      {"escaped key", R"({"pass\u0077ord":"SECRET"})", false},
      {"word inside a key", R"({"proxyPassword":"SECRET"})", false},
      {"upper case", R"({"SipPassword":"SECRET","PIN":"12345678"})", false},
      {"other words", R"({"passwd":"SECRET","pwd":"SECRET","clientSecret":"SECRET","authHeader":"SECRET","credentials":"SECRET"})", false},
      {"pair", R"({"name":"addParam","params":{"key":"sipPassword","value":"SECRET"}})", false},
      {"pair, value first", R"({"params":{"value":"SECRET","key":"accessToken"}})", false},
      {"pair, number value", R"({"params":{"key":"pin","value":12345678}})", false},
      {"unparsable", R"({"password":"SECRET")", false},
      {"unparsable pair", R"({"key":"token","value":"SECRET")", false},
      {"after the message", R"({"target":"host"} {"password":"SECRET"})", false},
      {"in a comment", R"({"target":"host" /* "password":"SECRET" */})", false},
      {"words in values, spaced", "{ \"target\" : \"host\" ,\n \"name\" : \"ping\" }", true,
       "{ \"target\" : \"host\" ,\\n \"name\" : \"ping\" }"},
      // A value's escaped quotes hide no JSON from the quick look: the member they spell is read.
      {"escaped quotes in a value", R"({"note":"a\":\"pin\",\"password\":\"12345678","name":"ping"})", false},
      {"secret key after a word in a value", R"({"name":"ping" , "pwd" : "SECRET"})", false},
      {"nested secret key after a word in a value", R"({"name":"ping","params":{"a":"pin","token":"SECRET"}})", false},
      {"sig member", R"({"target":"avcClient","params":{"sig":"SECRET"}})", false},
      {"Signature member", R"({"Signature":"SECRET","a":1})", false},
      {"signature member, nested", R"({"a":[{"b":{"signature":"SECRET"}}]})", false},
      {"signature member in capitals, number", R"({"SIGNATURE":12345678})", false},
      {"X-Amz-Signature member", R"({"X-Amz-Signature":"SECRET"})", false},
      {"sig pair", R"({"name":"addParam","params":{"key":"sig","value":"SECRET"}})", false},
      {"Signature pair", R"({"name":"addParam","params":{"key":"Signature","value":"SECRET"}})", false},
      // A value without a secret word of its own: "SECRET" would be one.
      {"sig query member", R"({"name":"addParam","params":{"key":"u","value":"https://h/x?sig=12345678&v=1"}})", false},
      {"Signature query member", R"({"url":"https://h/x?a=1&Signature=12345678"})", false},
      {"signature fragment member", R"({"url":"https://h/x#signature=12345678"})", false},
      {"sig fragment member", R"({"url":"https://h/x#a=1&sig=12345678"})", false},
      {"setPassword, string", R"({"target":"avcClient","name":"setPassword","params":"SECRET"})", false},
      {"setPassword, array", R"({"target":"avcClient","name":"setPassword","params":["SECRET"]})", false},
      {"setPassword, object", R"({"target":"avcClient","name":"setPassword","params":{"value":"SECRET"}})", false},
      {"setPassword, number", R"({"target":"avcClient","name":"setPassword","params":12345678})", false},
      {"setPassword, params first", R"({"params":"SECRET","name":"setPassword"})", false},
      {"setPassword in other capitals", R"({"name":"SetPassword","params":"SECRET"})", false},
      {"tryProxyCredentials, array", R"({"name":"tryProxyCredentials","params":["user","SECRET"]})", false},
      {"sig and signature inside words", R"({"design":"a","signal":"sig","params":{"assign":"x"}})", true},
      {"other command with a secret word in its name", R"({"name":"ping","params":"x"})", true},
      // Keys that spell their letters as %XX escapes, which the quick look must read decoded.
      {"percent-encoded sig query member", R"({"name":"addParam","params":{"key":"u","value":"https://meet.example/r?s%69g=12345678"}})", false},
      {"percent-encoded password query member", R"({"url":"https://meet.example/r?p%61ssword=12345678"})", false},
      {"sig query member, all escaped", R"({"url":"https://meet.example/r?%73ig=12345678"})", false},
      {"percent-encoded key in an array", R"(["https://meet.example/r?%73%69%67=12345678"])", false},
      {"percent-encoded member key", R"({"p%61ssword":"12345678"})", false},
      {"percent sign without a key", R"({"note":"100% sure","url":"https://h/a%20b?x=1"})", true},
      // User parts as their schemes define them.
      {"SIP user part with a semicolon", R"({"name":"startCall","params":{"address":"sip:ali;ce:12345678@h"}})", false},
      {"SIP user part with a question mark", R"({"name":"startCall","params":{"address":"sip:al?ice:12345678@h"}})", false},
      {"one slash after the scheme", R"({"name":"startCall","params":{"address":"http:/alice:12345678@h/"}})", false},
      {"scheme-relative address", R"({"url":"//alice:12345678@h/"})", false},
      // A password with a blank, an address in a member's value, a bare query, a second address.
      {"password holding a blank", R"({"name":"startCall","params":{"address":"alice:12345678 SECRET@h"}})", false},
      {"address in a query value", R"({"url":"https://h/x?next=http://u:12345678@e"})", false},
      {"percent-encoded address in a query value", R"({"url":"https://h/x?next=http%3A%2F%2Fu%3A12345678%40e"})", false},
      {"address in a query value, encoded twice", R"({"url":"https://h/x?next=http%253A%252F%252Fu%253A12345678%2540e"})", false},
      {"first member of a bare query", R"({"name":"startCall","params":{"address":"password=12345678&x=1"}})", false},
      {"second of two addresses", R"({"url":"http://u:SECRET@h,http://v:12345678@h"})", false},
      {"percent-encoded address without a password", R"({"url":"https://h/x?next=http%3A%2F%2Fe%2Fp%40x"})", true},
      // Commands and pairs in other spellings: a capital "Params", name/value pairs, a pair as
      // two elements, short secret keys, a password holding an unencoded '/'.
      {"setPassword with Params", R"({"name":"setPassword","Params":"SECRET"})", false},
      {"setPassword with Name and Params", R"({"Name":"SetPassword","Params":["SECRET"]})", false},
      {"name/value pairs", R"({"params":[{"name":"user","value":"bob"},{"name":"password","value":"SECRET"}]})", false},
      {"Name/Value pair", R"({"params":{"Value":"SECRET","Name":"sipPassword"}})", false},
      {"pair as two elements", R"({"params":["password","SECRET"]})", false},
      {"pairs as two elements, nested", R"({"params":[["user","bob"],["pin",12345678]]})", false},
      {"short secret keys", R"({"pw":"SECRET","api_key":"SECRET","X-Api-Key":"SECRET","jsessionid":"SECRET"})", false},
      {"password with a slash in an address", R"({"url":"http://alice:SECRET/12345678@host/"})", false},
      {"name beside no value member", R"({"name":"ping","params":{"a":1}})", true},
      {"list led by a plain word", R"({"list":["ping","pin","pong"]})", true},
      // JSON in a query value, raw or percent-encoded; a session's key; a pair's value member of
      // any name, also among other members; a list led by a secret's name, of any length.
      {"JSON in a query value", R"({"url":"https://h/x?data={\"password\":\"12345678\"}"})", false},
      {"percent-encoded JSON in a query value", R"({"url":"https://h/x?data=%7B%22password%22%3A%2212345678%22%7D"})", false},
      {"session_id", R"({"url":"https://h/x?session_id=12345678","session_id":12345678})", false},
      {"pair with a data member", R"({"fields":[{"name":"password","data":"12345678"}]})", false},
      {"pair among other members", R"({"key":"pin","type":"number","val":12345678})", false},
      {"list of three led by a secret's name", R"({"params":["pin","12345678",12345678]})", false},
      // A text that names a secret by a key: a credential after its scheme, blanks before the
      // colon, quotes, a passphrase.
      {"token with a scheme", R"({"note":"token: Bearer 12345678"})", false},
      {"header with a blank before its colon", R"({"note":"Proxy-Authorization : Basic 12345678"})", false},
      {"header named by a secret, with a scheme", R"({"note":"X-Access-Token: Bearer 12345678"})", false},
      {"single-quoted member", R"({"note":"{'password': '12345678'}"})", false},
      {"passphrase", R"({"note":"passphrase: 12345678"})", false},
      {"blank before the colon", R"({"note":"password : 12345678"})", false},
      {"double-quoted password holding a blank", R"({"note":"password=\"hunter 12345678\""})", false},
      {"single-quoted password holding a blank", R"({"note":"password='a 12345678'"})", false},
      {"escaped line break before a key", R"({"note":"a\npassword: 12345678"})", false},
      // Ordinary texts: a SIP address in brackets, a rate, a time, words that hold a secret's
      // name inside them.
      {"SIP address in brackets", R"({"contact":"<sip:bob@example.org>"})", true},
      {"rate after an at sign", R"({"codec":"codec:opus@48000"})", true},
      {"time before an at sign", R"({"when":"time=12:30@home"})", true},
      {"words holding a secret's name", R"({"passive":true,"compass":"north","spin":1,"pinned":"x"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string logged = LogRedaction::message(c.text);
    if (c.unchanged) {
      EXPECT_EQ(logged, c.logged.empty() ? c.text : c.logged);
    } else {
      EXPECT_EQ(logged.find("SECRET"), std::string::npos) << logged;
      EXPECT_EQ(logged.find("12345678"), std::string::npos) << logged;
    }
  }
  // What is not secret stays readable beside what is masked.
  EXPECT_EQ(LogRedaction::message(R"({"params":{"key":"sipPassword","value":"SECRET"},"target":"avcClient"})"),
            R"({"params":{"key":"sipPassword","value":"*****"},"target":"avcClient"})");
  EXPECT_EQ(LogRedaction::message(R"({"target":"avcClient","name":"setPassword","params":["SECRET"]})"),
            R"({"name":"setPassword","params":"*****","target":"avcClient"})");
}

// Fails if a message whose secret words all stand in plain values (as "pin code" holds "pin") is
// shown differently from the way its parsed form would be: text after it and a cut-short text are
// withheld, a comment is dropped, and a word in a "key" member or an array is looked at parsed.
TEST(LogRedactionTest, WordsInPlainValuesShowTheMessageAsParsed) {
  struct Case {
    const char* name;
    std::string text;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"ping", R"({"target":"host","name":"ping"})", R"({"target":"host","name":"ping"})"},
      {"text after it", R"({"note":"pin code"} {"a":1})",
       "<27 bytes of unparsable text, not shown: it may hold a secret>"},
      {"cut short", R"({"note":"pin code")", "<18 bytes of unparsable text, not shown: it may hold a secret>"},
      {"cut short in a string", R"({"note":"pin)", "<12 bytes of unparsable text, not shown: it may hold a secret>"},
      {"comment", R"({"note":"pin code" /* c */})", R"({"note":"pin code"})"},
      // "ping" holds no secret word: a "pin" followed by a 'g' ends a word.
      {"ping, text after it", R"({"name":"ping"} {"a":1})", R"({"name":"ping"} {"a":1})"},
      {"word in an array", R"({"name":"x","list":["pin"]})", R"({"name":"x","list":["pin"]})"},
      {"word as the key member's value", R"({"key":"pin","value":"1234"})", R"({"key":"pin","value":"*****"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LogRedaction::message(c.text), c.logged);
  }
}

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
    EXPECT_EQ(streamed(LogRedaction::shown(c.text)), c.expected);
    EXPECT_EQ(LogRedaction::message(c.text), c.expected);
  }

  const std::string filler(100000, 'x');
  for (const std::string& text :
       {R"({"params":{"note":")" + filler + R"(","password":"SECRET"}})",
        R"({"note":")" + filler + R"(","params":{"key":"sipPassword","value":"SECRET"}})",
        R"({"password":"SECRET","note":")" + filler + R"("})"}) {
    const std::string logged = LogRedaction::message(text);
    EXPECT_EQ(logged.find("SECRET"), std::string::npos);
    EXPECT_LE(logged.size(), limit + 32);
    EXPECT_NE(logged.find(" bytes)"), std::string::npos);
  }
}

// Fails if a parameter line shows the value of a secret key, or hides or cuts a plain one.
TEST(LogRedactionTest, ParameterValuesOfSecretKeysAreMasked) {
  struct Case {
    const char* key;
    bool secret;
  };
  for (const Case& c : {Case{"sipPassword", true}, Case{"ProxyPassword", true}, Case{"pwd", true},
                        Case{"apiToken", true}, Case{"PIN", true}, Case{"authorization", true},
                        Case{"Credential", true}, Case{"clientSecret", true}, Case{"passcode", true},
                        Case{"sipPass", true}, Case{"meetingPasscode", true}, Case{"sig", true},
                        Case{"SIG", true}, Case{"Signature", true}, Case{"signature", true},
                        Case{"X-Amz-Signature", true}, Case{"user", false}, Case{"callrate", false},
                        Case{"design", false}, Case{"signal", false}, Case{"sigs", false}, Case{"", false},
                        Case{"p%61ssword", true}, Case{"%73ig", true}, Case{"s%69g", true},
                        Case{"%54OKEN", true}, Case{"100%", false}, Case{"%zz", false},
                        // Hex letters in either case ('O' is %4F, 'o' %6f).
                        Case{"t%4Fken", true}, Case{"t%6fken", true}, Case{"passw%4Frd", true},
                        // A "pin" that ends in a 'g' is a word of its own.
                        Case{"ping", false}, Case{"Mapping", false}, Case{"pincode", true},
                        Case{"pins", true}, Case{"typingPin", true},
                        // A secret's name as a word of its own, never inside another.
                        Case{"passphrase", true}, Case{"session_id", true}, Case{"sessionId", true},
                        Case{"APIToken", true}, Case{"PINCode", true}, Case{"passive", false},
                        Case{"compass", false}, Case{"spin", false}, Case{"Spinner", false},
                        Case{"tokenize", false}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(LogRedaction::namesSecret(c.key), c.secret);
    EXPECT_EQ(streamed(LogRedaction::value(c.key, "V4lue")), c.secret ? "*****" : "V4lue");
  }
  // A plain key's value may be an address with secrets of its own.
  EXPECT_EQ(streamed(LogRedaction::value("latestVersionURL", "https://a:pw@h/x.zip?sig=s&v=1")),
            "https://a:*****@h/x.zip?sig=*****&v=1");
  EXPECT_EQ(streamed(LogRedaction::value("user", std::string(5000, 'u'))).size(),
            LogRedaction::kMaxShownBytes + kEllipsis.size() + std::string(" (5000 bytes)").size());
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
           Case{"sip:alice;password=PW:PW2@host;token=T", "sip:alice;password=*****:*****@host;token=*****"},
           Case{"sip:host;transport=tcp", "sip:host;transport=tcp"},
           // As a browser reads them: slashes after a known scheme, '\\' as '/', and an address
           // relative to the page's scheme.
           Case{"http:/alice:PW@h/", "http:/alice:*****@h/"},
           Case{"http:alice:PW@h/x", "http:alice:*****@h/x"},
           Case{"https:\\\\alice:PW@h\\x", "https:\\\\alice:*****@h\\x"},
           Case{"HTTPS:///alice:PW@h/", "HTTPS:///alice:*****@h/"},
           Case{"//alice:PW@h/", "//alice:*****@h/"},
           Case{"\\\\alice:PW@h/", "\\\\alice:*****@h/"},
           Case{"//host/a:b@c", "//host/a:b@c"},
           Case{"rtsp://u:PW@h/a:b@c", "rtsp://u:*****@h/a:b@c"},
           // Any other text is a bare callee: from its first ':' to its last '@'.
           Case{"tunnel:bob@host", "tunnel:*****@host"},
           Case{"alice;x:PW@host", "alice;x:*****@host"},
           Case{"callee=http://u:PW@h/", "callee=http://u:*****@h/"},
           // The scheme of an address inside a bare callee, a time and a rate start no password;
           // a password after such a scheme is masked all the same.
           Case{"<sip:bob@example.org>", "<sip:bob@example.org>"},
           Case{"<sip:alice:PW@h>", "<sip:alice:*****@h>"},
           Case{"codec:opus@48000", "codec:opus@48000"},
           Case{"time=12:30@home", "time=12:30@home"},
           Case{"alice:12@home", "alice:*****@home"},
           // A member's value read as an address of its own, its escapes decoded in either case.
           Case{"https://h/x?next=http://u:PW@e", "https://h/x?next=http://u:*****@e"},
           Case{"https://h/x?next=http://u:PW@e/p?q=1&token=T", "https://h/x?next=http://u:*****@e/p?q=1&token=*****"},
           Case{"https://h/x?next=http%3A%2F%2Fu%3APW%40e&v=1", "https://h/x?next=http%3A%2F%2Fu%3A*****%40e&v=1"},
           Case{"https://h/x?next=http%3a%2f%2fu%3aPW%40e", "https://h/x?next=http%3a%2f%2fu%3a*****%40e"},
           Case{"https://h/x#next=http%253A%252F%252Fu%253APW%2540e", "https://h/x#next=http%253A%252F%252Fu%253A*****%2540e"},
           Case{"https://h/x?next=https%3A%2F%2Fe%2Fr%3Ftoken%3DT", "https://h/x?next=https%3A%2F%2Fe%2Fr%3Ftoken%3D*****"},
           Case{"https://h/x?a=sip:bob:PW@h2&b=2", "https://h/x?a=sip:bob:*****@h2&b=2"},
           // JSON in a value, raw or percent-encoded, read by its keys; a session's key.
           Case{"https://h/x?data={\"password\":\"PW\",\"a\":1}", "https://h/x?data={\"password\":\"*****\",\"a\":1}"},
           Case{"https://h/x?data=%7B%22password%22%3A%22PW%22%7D&v=1", "https://h/x?data=%7B%22password%22%3A%22*****%22%7D&v=1"},
           Case{"https://h/x?session_id=S&v=1", "https://h/x?session_id=*****&v=1"},
           Case{"https://h/x?callee=alice:PW@h2", "https://h/x?callee=alice:*****@h2"},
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
           // IPv6 address before it; a mail address; short secret keys.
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
           Case{"https://h/x;jsessionid=S1?pw=S2&api_key=S3&pwr=1", "https://h/x;jsessionid=*****?pw=*****&api_key=*****&pwr=1"},
           // A browser ends a special address's host at a '\\' too.
           Case{"https://h\\a:b@c", "https://h\\a:b@c"},
           // A separator inside a password starts no member, so the path is no member's value.
           Case{"https://u:p;k=v@h/a:b@c", "https://u:*****@h/a:b@c"},
           // A member ends where the next address starts.
           Case{"pin=1234,https://h/?a=b", "pin=*****https://h/?a=b"},
       }) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(LogRedaction::url(c.url), c.expected);
  }
  // The SDK's own lines name addresses among other words.
  EXPECT_EQ(LogRedaction::words("Placing call to sip:alice:pw@host;password=pw2 now"),
            "Placing call to sip:alice:*****@host;password=***** now");
  EXPECT_EQ(LogRedaction::words("Call connected to bob@host, a=b"), "Call connected to bob@host, a=b");
  EXPECT_EQ(LogRedaction::words("Placing call to sip:ali;ce:pw@host\tand //bob:pw@h2/?s%69g=S"),
            "Placing call to sip:ali;ce:*****@host\\tand //bob:*****@h2/?s%69g=*****");
}

// Fails if a free text (the SDK's own lines) shows a word of a password that holds blanks or
// tabs, or any other secret of the addresses in it, or if a text without one is changed: a label,
// a host and its port, a time, an IPv6 address and a word with a ':' of its own start no password.
TEST(LogRedactionTest, FreeTextPasswordsMayHoldBlanks) {
  struct Case {
    const char* text;
    const char* expected;
  };
  for (const Case& c : {
           Case{"Placing call to sip:alice:pa ss@h failed: 19", "Placing call to sip:alice:*****@h failed: 19"},
           Case{"Placing call to sip:alice:one two  three@h", "Placing call to sip:alice:*****@h"},
           Case{"Placing call to //alice:one two@h/", "Placing call to //alice:*****@h/"},
           // A host or a number before the ':' with a word after it, a port or a time with a
           // name before it: a password all the same.
           Case{"Placing call to sip:a.b:pa ss@h", "Placing call to sip:a.b:*****@h"},
           Case{"Placing call to sip:user:1234 5678@h", "Placing call to sip:user:*****@h"},
           // A ':' inside the password, after a blank.
           Case{"Placing call to sip:alice:s3c re:t@host", "Placing call to sip:alice:*****@host"},
           Case{"Placing call to sip:alice:pa\tss@h now", "Placing call to sip:alice:*****@h now"},
           Case{"Opening http://u:pa ss@h/x", "Opening http://u:*****@h/x"},
           Case{"Placing call to sip:password=PW&x=1", "Placing call to sip:password=*****&x=1"},
           Case{"Placing call to sip:https://h/x?next=http%3A%2F%2Fu%3APW%40e",
                "Placing call to sip:https://h/x?next=http%3A%2F%2Fu%3A*****%40e"},
           Case{"Fetching http://u:PW@h,http://v:PW2@h", "Fetching http://u:*****@h,http://v:*****@h"},
           // Nothing to mask.
           Case{"Error: no answer from bob@host", "Error: no answer from bob@host"},
           Case{"REGISTER to 10.0.0.1:5060 for alice@example.com", "REGISTER to 10.0.0.1:5060 for alice@example.com"},
           Case{"Via proxy.example:5061 for bob@host", "Via proxy.example:5061 for bob@host"},
           Case{"Call at 12:30:05 with bob@host", "Call at 12:30:05 with bob@host"},
           Case{"Call to [::1]:5060 for bob@host", "Call to [::1]:5060 for bob@host"},
           Case{"state:ringing then sip:bob@host answered", "state:ringing then sip:bob@host answered"},
           Case{"Call connected to bob@host, a=b", "Call connected to bob@host, a=b"},
           // A bare "label:value" starts no password: it cannot be told from a bare callee's
           // user part, and a later address is not its host.
           Case{"state:ringing, callee bob@example.com", "state:ringing, callee bob@example.com"},
           Case{"Error:timeout calling bob@example.com", "Error:timeout calling bob@example.com"},
           Case{"Call to sip:bob@host state:ringing, callee bob@example.com",
                "Call to sip:bob@host state:ringing, callee bob@example.com"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LogRedaction::words(c.text), c.expected);
  }
}

// Fails if an SDK line shows a secret that it names by a key (a credential header, "password:",
// a JSON member, a member of an address or a word) or masks a word after a key that only holds a
// secret's name inside a longer word.
TEST(LogRedactionTest, FreeTextMasksSecretsNamedByAKey) {
  struct Case {
    const char* text;
    const char* expected;
  };
  for (const Case& c : {
           Case{"Sending Authorization: Basic YWxpY2U6czNjcmV0", "Sending Authorization: *****"},
           Case{"Proxy-Authorization: NTLM TlRMTVNT\nnext", "Proxy-Authorization: *****\\nnext"},
           Case{"Registering with password: s3cret as bob", "Registering with password: ***** as bob"},
           Case{"sipPassword:s3cret PIN: 1234", "sipPassword:***** PIN: *****"},
           Case{"Config {\"user\":\"bob\",\"password\":\"s3 cret\",\"auth\":{\"token\":\"t\"}}",
                "Config {\"user\":\"bob\",\"password\":\"*****\",\"auth\":*****}"},
           Case{"Config \"password\" : \"s3\\\"cret\"", "Config \"password\" : \"*****\""},
           Case{"Login pw=s3cret api_key=k3y jsessionid=ABC", "Login pw=***** api_key=***** jsessionid=*****"},
           // Blanks around ':' and '=', quoted values masked whole, a credential after its scheme.
           Case{"Registering with password : s3cret as bob", "Registering with password : ***** as bob"},
           Case{"Set password = s3cret now", "Set password = ***** now"},
           Case{"Proxy-Authorization : Basic YWxp\nnext", "Proxy-Authorization : *****\\nnext"},
           Case{"token: Bearer abc def", "token: *****"},
           Case{"Header X-Access-Token: Bearer abc", "Header X-Access-Token: *****"},
           Case{"Unlock passphrase: s3cret ok", "Unlock passphrase: ***** ok"},
           Case{"Set password=\"hunter 2\" ok", "Set password=***** ok"},
           Case{"Set password='a b' ok", "Set password=***** ok"},
           Case{"Config {'password': 'a b', 'user': 'bob'}", "Config {'password': '*****', 'user': 'bob'}"},
           Case{"Login session_id=S1 ok", "Login session_id=***** ok"},
           // JSON: a ']' or '}' inside a string of a secret's array or object, a key that ends in
           // an escaped backslash, a pair's value member of any name, a list led by a secret.
           Case{"Config {\"token\":[\"abc]def\",\"ghi\"],\"a\":1}", "Config {\"token\":*****,\"a\":1}"},
           Case{"Config {\"auth\":{\"k\":\"a}b\",\"l\":\"c\"},\"a\":1}", "Config {\"auth\":*****,\"a\":1}"},
           Case{"Config {\"password\\\\\":\"s3cret\"}", "Config {\"password\\\\\":\"*****\"}"},
           Case{"Form {\"name\":\"password\",\"data\":\"s3cret\"}", "Form {\"name\":\"password\",\"data\":\"*****\"}"},
           Case{"Config {\"name\":\"password\",\"text\":\"bob\"}", "Config {\"name\":\"password\",\"text\":\"*****\"}"},
           Case{"List [\"pin\",\"1234\",5678] sent", "List [\"pin\",\"*****\",*****] sent"},
           // Nothing to mask.
           Case{"Mapping: 3 streams, Stopping: camera", "Mapping: 3 streams, Stopping: camera"},
           Case{"Contact <sip:bob@example.org> ok", "Contact <sip:bob@example.org> ok"},
           Case{"Audio codec:opus@48000 at time=12:30@home", "Audio codec:opus@48000 at time=12:30@home"},
           Case{"Config {\"passive\":true,\"compass\":\"n\",\"spin\":1}", "Config {\"passive\":true,\"compass\":\"n\",\"spin\":1}"},
           Case{"Proxy answered: 407 at 12:30", "Proxy answered: 407 at 12:30"},
           Case{"Config {\"name\":\"user\",\"text\":\"bob\"}", "Config {\"name\":\"user\",\"text\":\"bob\"}"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LogRedaction::words(c.text), c.expected);
  }
}

// Fails if a proxy's answer shows a session, credentials or an address's secrets (a redirect's
// "Location", a link in the body), or if the rest of it, its line breaks or its length change.
TEST(LogRedactionTest, HttpAnswerMasksCredentialsAndAddresses) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::string longBody(20000, 'b');
  const std::vector<Case> cases = {
      {"credential headers in any case",
       "HTTP/1.1 407 Proxy Authentication Required\r\nSet-Cookie: session=S1; Path=/; HttpOnly\r\n"
       "cookie: a=S2\r\nAuthorization: Basic S3\r\nPROXY-AUTHORIZATION: NTLM S4\r\n"
       "Proxy-Authenticate: Basic realm=\"x\"\r\n\r\n",
       "HTTP/1.1 407 Proxy Authentication Required\\r\nSet-Cookie: *****\\r\n"
       "cookie: *****\\r\nAuthorization: *****\\r\nPROXY-AUTHORIZATION: *****\\r\n"
       "Proxy-Authenticate: Basic realm=\"x\"\\r\n\\r\n"},
      {"folded credential header", "Set-Cookie: a=S1;\r\n  b=S2\r\nVia: 1.1 squid\r\n",
       "Set-Cookie: *****\\r\n *****\\r\nVia: 1.1 squid\\r\n"},
      {"credential header folded with a tab", "Authorization: Basic\r\n\tS3\r\nVia: 1.1 squid\r\n",
       "Authorization: *****\\r\n\\t*****\\r\nVia: 1.1 squid\\r\n"},
      {"blanks before a header's colon", "Cookie : a=S1\r\nAuthorization\t: Basic S3\r\n",
       "Cookie : *****\\r\nAuthorization\\t: *****\\r\n"},
      {"second address in a Location", "Location: https://h/?next=http%3A%2F%2Fu%3AS4%40e,http://v:S5@h\r\n",
       "Location: https://h/?next=http%3A%2F%2Fu%3A*****%40e,http://v:*****@h\\r\n"},
      {"Location with a password and a signed query",
       "HTTP/1.1 302 Found\r\nLocation: https://u:S3KRIT@h/?sig=S5&token=S6&v=1\r\n",
       "HTTP/1.1 302 Found\\r\nLocation: https://u:*****@h/?sig=*****&token=*****&v=1\\r\n"},
      {"addresses in a body",
       "<p>Go to <a href=\"https://h/login?access_token=S7\">https://u:S8@h/</a>\n\tor sip:ali;ce:S9@h</p>",
       "<p>Go to <a href=\"https://h/login?access_token=*****\">https://u:*****@h/</a>\n\\tor sip:ali;ce:*****@h</p>"},
      {"credential header set off by a blank", "Via: 1.1 squid\r\n Authorization: Basic S1\r\n\tCookie2: $Version=S2\r\n",
       "Via: 1.1 squid\\r\n Authorization: *****\\r\n\\tCookie2: *****\\r\n"},
      {"token and key headers", "X-Auth-Token: S1\r\nx-api-key: S2\r\nSet-Cookie2: a=S3\r\n",
       "X-Auth-Token: *****\\r\nx-api-key: *****\\r\nSet-Cookie2: *****\\r\n"},
      {"JSON body", "{\"user\":\"bob\",\n \"password\": \"S1 S2\",\"session\":{\"access_token\":\"S3\"},\"pin\":1234}",
       "{\"user\":\"bob\",\n \"password\": \"*****\",\"session\":{\"access_token\":\"*****\"},\"pin\":*****}"},
      {"JSON body cut short", "{\"a\":1,\"password\":\"S1", "{\"a\":1,\"password\":\"*****"},
      {"brackets inside a secret's strings", "{\"token\":[\"abc]def\",\"ghi\"],\"a\":1}", "{\"token\":*****,\"a\":1}"},
      {"header named by a secret, with a scheme", "X-Access-Token: Bearer S1\r\nVia: 1.1 squid\r\n",
       "X-Access-Token: *****\\r\nVia: 1.1 squid\\r\n"},
      {"header named by a secret, without a scheme", "X-Token-Count: 3\r\n", "X-Token-Count: 3\\r\n"},
      {"password with a slash in a JSON body", "{\"proxy\":\"http://alice:S1/S2@host/\"}", "{\"proxy\":\"http://alice:*****@host/\"}"},
      // A password runs on across blanks only in an SDK line: in an answer an address holds none.
      {"no password across words", "Contact: <sip:pbx:5060>, owner bob@example.com\r\n",
       "Contact: <sip:pbx:5060>, owner bob@example.com\\r\n"},
      {"label before an address", "X-State: state:ringing, callee bob@example.com\r\n",
       "X-State: state:ringing, callee bob@example.com\\r\n"},
      {"plain answer kept", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", "HTTP/1.1 200 OK\\r\nContent-Type: text/plain\\r\n"},
      {"long body not shortened", longBody, longBody},
      {"controls escaped", std::string("a\0b\x1b", 4), "a\\x00b\\x1b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LogRedaction::httpText(c.text), c.expected);
  }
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
    EXPECT_EQ(streamed(LogRedaction::shown(c.text)), c.expected);
    EXPECT_EQ(LogRedaction::shownText(c.text), c.expected);
    EXPECT_EQ(LogRedaction::message(c.text), c.expected);
    EXPECT_EQ(streamed(LogRedaction::value("user", c.text)), c.expected);
  }
  // Addresses go through the same form.
  EXPECT_EQ(LogRedaction::url(std::string("https://h/a\nb\0", 14)), "https://h/a\\nb\\x00");
}

// Fails if the styled form of a page's proxy settings shows a secret.
TEST(LogRedactionTest, StyledFormMasksSecrets) {
  Json::Value settings;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  const std::string text = R"({"server":"proxy.test","proxyPassword":"SECRET","list":[{"key":"token","value":"SECRET"}]})";
  ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &settings, nullptr));
  const std::string logged = LogRedaction::styled(settings);
  EXPECT_EQ(logged.find("SECRET"), std::string::npos) << logged;
  EXPECT_NE(logged.find("proxy.test"), std::string::npos) << logged;
  EXPECT_NE(logged.find('\n'), std::string::npos) << logged;
}

}  // namespace
