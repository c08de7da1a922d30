#pragma once

#include <json/value.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

// Outside input (page messages and parameters, proxy settings, network answers) as a log line
// shows it: secrets masked, and at most kMaxShownBytes of any one text, so that neither a
// password nor a page's flood of bytes reaches the log file.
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

  // A text written into a log statement's stream: the text itself, or its first kMaxShownBytes
  // (never ending inside a UTF-8 sequence) followed by "… (N bytes)", N being the whole size.
  // It refers to the text, so it is used within the statement that makes it.
  class Shown {
   public:
    explicit Shown(std::string_view text) : mText(text) {}
    friend std::ostream& operator<<(std::ostream& out, const Shown& shown);

   private:
    std::string_view mText;
  };

  static Shown shown(std::string_view text) { return Shown(text); }
  // The value of a named parameter: the mask when `key` names a secret, else shown(value).
  static Shown value(std::string_view key, std::string_view value);

  // True when the key, in any case, contains "password", "passwd", "pwd", "secret", "token",
  // "pin", "auth" or "credential" ("proxyPassword", "SipPassword", "PIN" all do).
  static bool namesSecret(std::string_view key);

  // A page's JSON message for the "Message received: " lines: the value of every member whose key
  // names a secret is masked at any depth, and so is the "value" of an object whose "key" names
  // one ({"key":"sipPassword","value":...}). A message that cannot be read whole as one JSON value
  // (text after it, or cut short) is not shown when it may hold a secret: only its size is. The
  // result is shortened as shown() does.
  static std::string message(const std::string& text);
  // JsonCpp's styled form of `value` with secrets masked as message() does, shortened.
  static std::string styled(const Json::Value& value);
  // A URL with the password of its user part masked ("http://user:*****@host/"), shortened.
  static std::string url(std::string_view url);

 private:
  static std::string cut(std::string_view text);
};
