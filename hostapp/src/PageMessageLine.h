#pragma once

#include <json/value.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>

// A page message as the host reads it and as its log lines show it.
//
// read() is the one parse of a message: the router and the call bridge dispatch what it gives and
// the lines show it, so a message is never run with one value and logged with another. It refuses
// what could be read two ways: text after the value (a NUL byte, which the JSON reader takes for
// the text's end, included), or a member repeated in one object.
//
// A line shows the message's own bytes, as the page sent them (member order, spacing, number
// spelling, escapes), with the value of every member masked unless the page command table
// (PageCommandMembers.h) names it as shown: "target", "name" and "type" of the envelope, and the
// members of "params" that the command reads and that hold no secret. An address member is shown
// as LogRedaction::url() shows it, and masked when it goes on past the shown bytes (its password
// may end beyond them). Everything else (a member the table does not name, at any
// depth, the "params" of an unknown command or target, a comment) is masked whatever its type;
// an object or array in place of a shown member is masked whole. Nothing is guessed from a
// member's name or a text's spelling.
//
// A line shows at most the first LogRedaction::kMaxShownBytes of the message, in the form and
// with the "… (N bytes)" ending of LogRedaction::classifiedText(), N being the message's size; only the
// values that start within those bytes are looked at (one that starts past them is not shown at
// all, whatever stands between its key and it), so the line costs no more for a 64 MiB
// message than for its first 4 KiB.
//
// Thread: any; no state but the readers kept for each thread.
class PageMessageLine {
 public:
  PageMessageLine() = delete;

  // How a line shows the value of a member: kAddress as LogRedaction::url() shows it, kCallee
  // as a CallAddress.
  enum class Member { kShown, kAddress, kCallee, kMasked };
  // The members of one command's "params" by name.
  using Members = std::map<std::string, Member, std::less<>>;

  // What a line shows of a message: masked by the table and escaped already, so a log statement
  // writes it as it is.
  struct Text {
    std::string text;
    operator const std::string&() const { return text; }
    void writeLogText(std::ostream& out) const { out << text; }
  };

  // Parses a page message into `out`, with the byte offsets of its values. False, with `why` set
  // to a short reason that quotes nothing of the message, when the text is not one JSON value or
  // repeats a member of an object.
  [[nodiscard]] static bool read(const std::string& text, Json::Value& out, std::string& why);

  // What a "Message received: " line shows of `text`, which read() parsed into `message`.
  static Text shown(std::string_view text, const Json::Value& message);
  // What a line shows of a message that read() refused: its size and why.
  static Text refused(std::size_t size, const std::string& why);
  // What a line shows of the "params" value of the command `name` of `text` (which read() parsed,
  // so that `params` carries its offsets): its members as pageCommandMembers() classes them.
  static Text shownParams(std::string_view text, const Json::Value& params, std::string_view target,
                                 std::string_view name);
};
