// What the real host's log shows of a page's messages: the "Message received: " lines of the
// router and of the call bridge, the "Got proxy settings: " line and the "Param added" lines, all
// made from the page's own bytes with each member shown or masked as the page command table says.
#include "IsolatedHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using namespace std::chrono_literals;
using callsidetest::IsolatedHost;

// Every secret of the table holds this, so that a leak is found in any file, in any form.
constexpr const char* kSecret = "Hidden-";

struct Row {
  const char* label;
  std::string message;
  // The whole text of its "Message received: " lines; empty when it is the message itself.
  std::string shown;
  // How many such lines: the router's, and the call bridge's for a call command it runs.
  int lines;
};

std::string call(const std::string& name, const std::string& params) {
  return R"({"target":"avcClient","name":")" + name + R"(","params":)" + params + "}";
}

std::string refused(const std::string& message, const std::string& why) {
  return "(" + std::to_string(message.size()) + " bytes, not shown: " + why + ")";
}

// A line shows the first 4 KiB of a message, then how long it was.
constexpr std::size_t kCut = 4096;
std::string cutEnding(const std::string& message) {
  return "\xE2\x80\xA6 (" + std::to_string(message.size()) + " bytes)";
}

// Fails if a line shows a member that the command table does not name as shown (a secret under
// any name, in any form, at any depth, in a message that could be read two ways, or starting
// past the 4 KiB cut), if it shows a message otherwise than as the page sent it or cuts it
// elsewhere than at its byte 4096, or if a command reads a member that the table
// does not list. Each call command appears with every member it reads.
TEST(KVTAHostAppCallSide, PageMessageLinesShowWhatTheCommandTableNames) {
  const std::string dup = call("setUsername", R"({"name":"dup-first","name":"dup-second"})");
  const std::string dupTarget = R"({"target":"host","target":"avcClient","name":"setUsername","params":{"name":"dup-third"}})";
  const std::string trailing = R"({"target":"host","name":"nothing"} Hidden-trailing)";
  const std::string nul = call("setUsername", R"({"name":"nul-run"})") + std::string(1, '\0') + R"({"password":"Hidden-nul"})";
  // Values that start past the cut, behind blanks or a comment that starts within it; a masked
  // value before leaves room in the line for what follows.
  const std::string blanksHead = R"({"x":"Hidden-)" + std::string(200, 'h') + R"(","target":)";
  const std::string blanks = blanksHead + std::string(kCut + 1 - blanksHead.size(), ' ') +
                             R"("host","name":"nothing","password":"Hidden-blanks"})";
  const std::string blanksShown =
      R"({"x":*****,"target":)" + std::string(kCut - blanksHead.size(), ' ') + cutEnding(blanks);
  const std::string commentHead = R"({"target":"avcClient","name":"setUsername","params":{"name":)";
  const std::string comment = commentHead + "/* Hidden-comment " + std::string(kCut, 'c') +
                              R"( */"comment-bob","password":"Hidden-past-comment"}})";
  // A masked value shorter than the mask's place leaves room: the cut is still at byte 4096.
  const std::string maskedHead = R"({"target":"host","name":"nothing","x":"Hidden-)" + std::string(100, 'h') + R"(","type":")";
  const std::string masked = maskedHead + std::string(2 * kCut, 't') + R"("})";
  const std::string maskedShown = R"({"target":"host","name":"nothing","x":*****,"type":")" +
                                  std::string(kCut - maskedHead.size(), 't') + cutEnding(masked);
  const std::vector<Row> rows = {
      // Each call command with its members.
      {"setUsername", call("setUsername", R"({"name":"alice"})"), "", 2},
      {"setPassword", call("setPassword", R"({"password":"Hidden-pw"})"),
       call("setPassword", R"({"password":*****})"), 2},
      {"setAuthorizationName, shown as the engine's line shows it",
       call("setAuthorizationName", R"({"name":"auth-carol"})"), "", 2},
      {"setUserAgent", call("setUserAgent", R"js({"userAgent":"Agent/1.0 (X11)"})js"), "", 2},
      {"setCallrate, a number as spelt", call("setCallrate", R"({"rate":384.50})"), "", 2},
      {"enableSVC", call("enableSVC", R"({"enable":true})"), "", 2},
      {"setTunnelMode", call("setTunnelMode", R"({"mode":false})"), "", 2},
      {"encryptCall", call("encryptCall", R"({"encrypt":0})"), "", 2},
      {"setMaxCallrates", call("setMaxCallrates", R"({"maxAVC":1e3,"maxSVC":768,"maxAVCTunnel":512,"maxSVCTunnel":256})"),
       "", 2},
      {"startCall, an address's password", call("startCall", R"({"address":"sip:alice:Hidden-callee@127.0.0.1"})"),
       call("startCall", R"({"address":"sip:alice:*****@127.0.0.1"})"), 2},
      {"startCall, the product's own scheme is no user with a password",
       call("startCall", R"({"address":"h323:alice@127.0.0.1"})"), "", 2},
      {"stopCall", R"({"target":"avcClient","name":"stopCall"})", "", 2},
      {"startContent", R"({"target":"avcClient","name":"startContent"})", "", 2},
      {"stopContent", R"({"target":"avcClient","name":"stopContent"})", "", 2},
      {"sendDTMFKey", call("sendDTMFKey", R"({"key":"12#"})"), "", 2},
      {"getMediaStats", R"({"target":"avcClient","name":"getMediaStats"})", "", 2},
      {"muteMicrophone", call("muteMicrophone", R"({"mute":true})"), "", 2},
      {"muteSelfVideo", call("muteSelfVideo", R"({"mute":false})"), "", 2},
      {"muteSpeaker", call("muteSpeaker", R"({"mute":false})"), "", 2},
      {"setMicrophoneVolume", call("setMicrophoneVolume", R"({"volume":55})"), "", 2},
      {"setSpeakerVolume", call("setSpeakerVolume", R"({"volume":-1})"), "", 2},
      {"getMicrophoneVolume", R"({"target":"avcClient","name":"getMicrophoneVolume"})", "", 2},
      {"getSpeakerVolume", R"({"target":"avcClient","name":"getSpeakerVolume"})", "", 2},
      {"getCurrentMicVolume", R"({"target":"avcClient","name":"getCurrentMicVolume"})", "", 2},
      {"enableMicrophoneTest", call("enableMicrophoneTest", R"({"enable":false})"), "", 2},
      {"speakerTest", R"({"target":"avcClient","name":"speakerTest"})", "", 2},
      {"startCamera", R"({"target":"avcClient","name":"startCamera"})", "", 2},
      {"stopCamera", R"({"target":"avcClient","name":"stopCamera"})", "", 2},
      {"startPlayRingtone", call("startPlayRingtone", R"({"play":false})"), "", 2},
      {"setLogLevel", call("setLogLevel", R"({"level":"DEBUG"})"), "", 2},
      {"sendKeyFrameReqFn", call("sendKeyFrameReqFn", R"({"reqstreamid":2,"reqmediatype":"1"})"), "", 2},
      {"enableContent", call("enableContent", R"({"enable":true})"), "", 2},
      {"selectCamera", call("selectCamera", R"({"camera":"cam-a"})"), "", 2},
      {"selectMicrophone", call("selectMicrophone", R"({"mic":"mic-a"})"), "", 2},
      {"selectSpeaker", call("selectSpeaker", R"({"speaker":"spk \u00e9"})"), "", 2},
      {"selectDisplay", call("selectDisplay", R"({"display":"mon-a"})"), "", 2},
      {"setProxySettings, read for nothing", call("setProxySettings", R"({"server":"proxy.test","token":"Hidden-proxy"})"),
       call("setProxySettings", R"({"server":*****,"token":*****})"), 2},
      {"addParam, a secret's name run together",
       call("addParam", R"({"key":"meetingpassword","value":"Hidden-meeting"})"),
       call("addParam", R"({"key":"meetingpassword","value":*****})"), 2},
      {"addParam accesstoken", call("addParam", R"({"key":"accesstoken","value":"Hidden-access"})"),
       call("addParam", R"({"key":"accesstoken","value":*****})"), 2},
      {"addParam clientsecret", call("addParam", R"({"key":"clientsecret","value":"Hidden-client"})"),
       call("addParam", R"({"key":"clientsecret","value":*****})"), 2},
      {"addParam hostKey", call("addParam", R"({"key":"hostKey","value":"Hidden-hostkey"})"),
       call("addParam", R"({"key":"hostKey","value":*****})"), 2},
      {"addParam ha1", call("addParam", R"({"key":"ha1","value":"Hidden-ha1"})"),
       call("addParam", R"({"key":"ha1","value":*****})"), 2},
      {"addParam ?jwt=", call("addParam", R"({"key":"page","value":"https://meet.example/j?jwt=Hidden-jwt"})"),
       call("addParam", R"({"key":"page","value":*****})"), 2},
      {"addParam ?code=", call("addParam", R"({"key":"back","value":"https://meet.example/cb?code=Hidden-code&x=1"})"),
       call("addParam", R"({"key":"back","value":*****})"), 2},
      {"tryProxyCredentials", call("tryProxyCredentials", R"({"username":"proxy-user","password":"Hidden-proxypw"})"),
       call("tryProxyCredentials", R"({"username":"proxy-user","password":*****})"), 2},
      // The host's own commands.
      {"ping", R"({"target":"host","name":"ping","type":"request"})", "", 1},
      {"onDownloadComplete, an address", R"({"target":"host","name":"onDownloadComplete","params":{"saveLocation":"http://u:Hidden-save@h/d.vz"}})",
       R"({"target":"host","name":"onDownloadComplete","params":{"saveLocation":"http://u:*****@h/d.vz"}})", 1},
      // What the table does not name, at any depth and of any type.
      {"an unknown command", call("frobnicate", R"({"name":"Hidden-unknown-command"})"),
       call("frobnicate", "*****"), 2},
      {"an unknown target", R"({"target":"elsewhere","name":"setUsername","params":{"name":"Hidden-target"}})",
       R"({"target":"elsewhere","name":"setUsername","params":*****})", 1},
      {"unknown members, a number, an object, a list",
       R"({"target":"avcClient","name":"setUsername","params":{"name":"bob","pin":4711,"cookie":{"SID":"Hidden-member"},"list":["pin","Hidden-list"]},"extra":"Hidden-extra"})",
       R"({"target":"avcClient","name":"setUsername","params":{"name":"bob","pin":*****,"cookie":*****,"list":*****},"extra":*****})",
       2},
      {"an object where a text is read", call("setUsername", R"({"name":{"password":"Hidden-object"}})"),
       call("setUsername", R"({"name":*****})"), 2},
      {"a params that is no object", call("setPassword", R"("Hidden-text-params")"), call("setPassword", "*****"), 2},
      {"a cookie header in a page string", call("getMediaStats", R"({"note":"Cookie: SID=Hidden-cookie"})"),
       call("getMediaStats", R"({"note":*****})"), 2},
      {"a cookie as a name/value pair", call("getMediaStats", R"({"fields":[{"name":"SID","value":"Hidden-pair"}]})"),
       call("getMediaStats", R"({"fields":*****})"), 2},
      {"labels of several words", call("getMediaStats", R"({"a":"PIN code: Hidden-pin","b":"Meeting password is: Hidden-mp"})"),
       call("getMediaStats", R"({"a":*****,"b":*****})"), 2},
      {"JSON in a JSON string two levels deep",
       call("getMediaStats", R"({"data":"{\"inner\":\"{\\\"password\\\":\\\"Hidden-nested\\\"}\"}"})"),
       call("getMediaStats", R"({"data":*****})"), 2},
      {"a comment", R"({"target":"host","name":"ping" /* Hidden-comment */})",
       R"({"target":"host","name":"ping" /*****/})", 1},
      // The page's bytes as sent: order, spacing, number spelling, escapes.
      {"order, spacing, 0.1 and escapes kept where a member is masked",
       "{ \"params\" : {\"password\":\"Hidden-kept\", \"username\" : \"a\\u00e9\\\"b\\/c\"} ,\r\n \"type\":0.1, \"name\":\"tryProxyCredentials\",\"target\":\"avcClient\" }",
       "{ \"params\" : {\"password\":*****, \"username\" : \"a\\u00e9\\\"b\\/c\"} ,\\r\\n \"type\":0.1, \"name\":\"tryProxyCredentials\",\"target\":\"avcClient\" }",
       2},
      // Messages that could be read two ways are shown by their size alone and not run.
      {"a member repeated", call("startCall", R"({"url":"sip:alice:Hidden-dup@h","url":"none"})"),
       refused(call("startCall", R"({"url":"sip:alice:Hidden-dup@h","url":"none"})"), "a member is repeated"), 1},
      {"a member repeated is not run", dup, refused(dup, "a member is repeated"), 1},
      {"a target repeated is not run", dupTarget, refused(dupTarget, "a member is repeated"), 1},
      {"text after the value", trailing, refused(trailing, "not one JSON value"), 1},
      {"text after a NUL byte", nul, refused(nul, "not one JSON value"), 1},
      // The cut.
      {"blanks before a value past the cut", blanks, blanksShown, 1},
      {"a comment before a value past the cut", comment, commentHead + "/*****/" + cutEnding(comment), 2},
      {"a masked value before the cut", masked, maskedShown, 1},
      // A key that ends in an escaped backslash ends at the quote after it.
      {"a key ending in a backslash", R"({"target":"host","name":"nothing","a\\":"Hidden-key","type":"t"})",
       R"({"target":"host","name":"nothing","a\\":*****,"type":"t"})", 1},
      // Last: the client is gone afterwards.
      {"destroy", R"({"target":"avcClient","name":"destroy"})", "", 2},
  };

  IsolatedHost session("");
  ASSERT_TRUE(session.host.started());
  session.sendAll({R"({"target":"host","name":"onCallbacksRegistered"})"});
  ASSERT_TRUE(session.host.waitForText("\"pluginInited\"", 20s));
  for (const Row& row : rows) session.sendAll({row.message});
  session.finish();

  std::string logs;
  for (const auto& [path, text] : session.companyFiles()) {
    SCOPED_TRACE(path);
    const std::size_t at = text.find(kSecret);
    EXPECT_EQ(at, std::string::npos) << text.substr(at == std::string::npos ? 0 : at - std::min<std::size_t>(at, 200), 300);
    logs += text;
  }
  const auto count = [&logs](const std::string& needle) {
    int found = 0;
    for (std::size_t at = logs.find(needle); at != std::string::npos; at = logs.find(needle, at + 1)) ++found;
    return found;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string& shown = row.shown.empty() ? row.message : row.shown;
    EXPECT_EQ(count("\tMessage received: " + shown + "\n"), row.lines) << shown;
  }
  // The lines that show one member or the params, and the members each command read.
  for (const char* line : {"Param added. Key: meetingpassword, Value: *****", "Param added. Key: accesstoken, Value: *****",
                           "Param added. Key: clientsecret, Value: *****", "Param added. Key: hostKey, Value: *****",
                           "Got proxy settings: {\"server\":*****,\"token\":*****}\n", "setAuthorizationName: auth-carol\n"}) {
    EXPECT_NE(logs.find(line), std::string::npos) << line;
  }
  // A message that could be read two ways is run with neither value.
  EXPECT_EQ(logs.find("dup-first"), std::string::npos);
  EXPECT_EQ(logs.find("dup-second"), std::string::npos);
  EXPECT_EQ(logs.find("dup-third"), std::string::npos);
  EXPECT_EQ(logs.find("nul-run"), std::string::npos);
  EXPECT_EQ(logs.find("the page command table"), std::string::npos);
  EXPECT_EQ(logs.find("Message dropped"), std::string::npos);
}

}  // namespace
