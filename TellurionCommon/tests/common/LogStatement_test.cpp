#include "LogFile.h"
#include "TLLogger.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iomanip>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace {

const std::string kEllipsis = "\xE2\x80\xA6";

// The message of the logged line that holds `marker`, from the marker on; empty when none does.
std::string loggedAfter(const std::string& marker) {
  const std::string log = tltest::readLog(tltest::openLogPath());
  const std::size_t at = log.rfind(marker);
  if (at == std::string::npos) return {};
  return log.substr(at + marker.size(), log.find('\n', at) - at - marker.size());
}

// A value the code has classified: it writes itself, secrets and all, as it chooses.
struct Classified {
  std::string text;
  void writeLogText(std::ostream& out) const { out << "[" << text << "]"; }
};

// A type that knows only how to print itself.
struct Peer {
  std::string address;
};
std::ostream& operator<<(std::ostream& out, const Peer& peer) { return out << "peer " << peer.address; }

// Texts from outside as they reach a log statement, and what its line must show of them.
struct Content {
  const char* name;
  std::string text;
  std::string shown;
};
const std::vector<Content>& contents() {
  static const std::vector<Content> all = {
      {"address with a password", "https://u:S3cr3t@h/x", "https://u:*****@h/x"},
      {"sip address with a password", "sip:alice:S3cr3t@host", "sip:alice:*****@host"},
      {"named secret", "password: S3cr3t", "password: *****"},
      {"line breaks", "line\r\n2026-Dec-16 12:00:00 [1] [ INFO] forged", "line\\r\\n2026-Dec-16 12:00:00 [1] [ INFO] forged"},
      {"5 KiB", std::string(5120, 'a'), std::string(4096, 'a') + kEllipsis + " (5120 bytes)"},
      {"ordinary", "conference.example.com:443", "conference.example.com:443"},
  };
  return all;
}

// Fails if a text from a variable reaches the log by any type (string, view, pointer, buffer,
// exception, a type printed by its own operator<<) without its secrets masked, its controls
// escaped and its size bounded: each a way a site could show an outside text before.
TEST(LogStatementTest, AVariablesTextIsFreeTextWhateverItsType) {
  struct Form {
    const char* name;
    std::function<void(const std::string& marker, const std::string& text)> log;
    std::string prefix;  // what the form adds before the text
  };
  const std::vector<Form> forms = {
      {"std::string", [](const std::string& m, const std::string& t) { TL_INFO_LOG("test", m << t); }, ""},
      {"std::string_view",
       [](const std::string& m, const std::string& t) { TL_INFO_LOG("test", m << std::string_view(t)); }, ""},
      {"const char*", [](const std::string& m, const std::string& t) { TL_INFO_LOG("test", m << t.c_str()); }, ""},
      {"char*",
       [](const std::string& m, const std::string& t) {
         std::vector<char> copy(t.begin(), t.end());
         copy.push_back('\0');
         char* text = copy.data();
         TL_INFO_LOG("test", m << text);
       },
       ""},
      {"char buffer",
       [](const std::string& m, const std::string& t) {
         char buffer[6000] = {};
         std::memcpy(buffer, t.data(), t.size());
         TL_INFO_LOG("test", m << buffer);
       },
       ""},
      {"const char buffer short of its end",
       [](const std::string& m, const std::string& t) {
         struct Record {
           char field[6000];
         } record{};
         std::memcpy(record.field, t.data(), t.size());
         const Record& seen = record;
         TL_INFO_LOG("test", m << seen.field);
       },
       ""},
      {"exception",
       [](const std::string& m, const std::string& t) {
         try {
           throw std::runtime_error(t);
         } catch (const std::exception& e) {
           TL_INFO_LOG("test", m << e);
         }
       },
       ""},
      {"exception's what()",
       [](const std::string& m, const std::string& t) {
         try {
           throw std::runtime_error(t);
         } catch (const std::exception& e) {
           TL_INFO_LOG("test", m << e.what());
         }
       },
       ""},
      {"type with operator<<", [](const std::string& m, const std::string& t) { TL_INFO_LOG("test", m << Peer{t}); },
       "peer "},
  };
  int row = 0;
  for (const Form& form : forms) {
    for (const Content& content : contents()) {
      SCOPED_TRACE(std::string(form.name) + ", " + content.name);
      const std::string marker = "free text row " + std::to_string(row++) + "|";
      form.log(marker, content.text);
      const std::string shown = loggedAfter(marker);
      // A 5 KiB text shown by its own operator<< is cut with the prefix in its 4 KiB.
      const std::string expected =
          form.prefix.empty() || content.text.size() < 4096
              ? form.prefix + content.shown
              : (form.prefix + content.text).substr(0, 4096) + kEllipsis + " (" +
                    std::to_string(form.prefix.size() + content.text.size()) + " bytes)";
      EXPECT_EQ(shown, expected);
    }
  }
}

// Fails if the code's own texts and values are masked or mangled: a literal that looks like a
// secret, numbers, bools, pointers, manipulators and a value whose type writes itself are shown
// as the code wrote them; a char has its control escaped; a null text leaves the line whole.
TEST(LogStatementTest, TheCodesOwnValuesAreShownAsTheyAre) {
  const int value = 255;
  const char* const null = nullptr;
  const void* const address = reinterpret_cast<const void*>(0x1234);
  enum Plain { kThree = 3 };
  struct Case {
    const char* name;
    std::function<void(const std::string& marker)> log;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"literal with an address", [](const std::string& m) { TL_INFO_LOG("test", m << "https://u:S3cr3t@h/x"); },
       "https://u:S3cr3t@h/x"},
      {"literal with a named secret", [](const std::string& m) { TL_INFO_LOG("test", m << "password: S3cr3t"); },
       "password: S3cr3t"},
      {"number", [&](const std::string& m) { TL_INFO_LOG("test", m << value << " " << -1.5 << " " << 7u); },
       "255 -1.5 7"},
      {"bool", [](const std::string& m) { TL_INFO_LOG("test", m << true << std::boolalpha << " " << false); },
       "1 false"},
      {"enum", [](const std::string& m) { TL_INFO_LOG("test", m << kThree); }, "3"},
      {"hex", [&](const std::string& m) { TL_INFO_LOG("test", m << std::hex << value << std::dec << " " << value); },
       "ff 255"},
      {"width and fill",
       [&](const std::string& m) { TL_INFO_LOG("test", m << std::setw(6) << std::setfill('0') << value); }, "000255"},
      {"width on a text",
       [](const std::string& m) { TL_INFO_LOG("test", m << std::setw(6) << std::string("ab") << "|"); }, "    ab|"},
      {"precision", [](const std::string& m) { TL_INFO_LOG("test", m << std::setprecision(3) << 3.14159); }, "3.14"},
      {"endl continues the line", [](const std::string& m) { TL_INFO_LOG("test", m << "a" << std::endl << "b"); },
       "a"},
      {"pointer", [&](const std::string& m) { TL_INFO_LOG("test", m << address); }, "0x1234"},
      {"null text", [&](const std::string& m) { TL_INFO_LOG("test", m << null << " and after"); }, "(null) and after"},
      {"char", [](const std::string& m) { TL_INFO_LOG("test", m << 'x' << '\n' << '\x01'); }, "x\\n\\x01"},
      {"classified value",
       [](const std::string& m) { TL_INFO_LOG("test", m << Classified{"password: S3cr3t"}); }, "[password: S3cr3t]"},
      {"error code",
       [](const std::string& m) { TL_INFO_LOG("test", m << std::make_error_code(std::errc::timed_out)); },
       "generic:" + std::to_string(static_cast<int>(std::errc::timed_out))},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string marker = "own value row " + std::to_string(row++) + "|";
    c.log(marker);
    EXPECT_EQ(loggedAfter(marker), c.shown);
  }
}

// Fails if a crash handler's line (where nothing may allocate, so nothing is masked) lets a
// variable's text end the line, or drops it.
TEST(LogStatementTest, ACrashLineEscapesAVariablesText) {
  const std::string text = "line\r\nforged";
  std::thread([&] {
    tl::platform::LogFile::crashLinesBegin();
    TL_WARN_LOG("test", "crash row|" << text << "|" << std::string_view(text) << "|" << Peer{"p"});
    tl::platform::LogFile::crashLinesEnd();
  }).join();
  EXPECT_EQ(loggedAfter("crash row|"), "line\\r\\nforged|line\\r\\nforged|peer p");
}

}  // namespace
