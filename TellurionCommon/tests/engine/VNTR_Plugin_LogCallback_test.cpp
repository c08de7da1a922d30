// The SDK's log file as the SDK fills it: its layout, and what a record's texts (a callee, a
// device name, a module or level the SDK got wrong) can do to it.
#include "LogLines.h"
#include "TLLogger.h"
#include "TestEnvironment.h"
#include "VNTR_Plugin_LogCallback.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// "2015-Mar-04 17:05:09.123456", the fraction only when the microseconds are not zero.
const std::string kTime = R"((?:\d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}(?:\.\d{6})?))";

VNTR_QEN_LogRecord record(const char* level, int32_t sourceLine, int32_t thread, const char* module) {
  VNTR_QEN_LogRecord r{};
  // The field keeps its last byte for the NUL.
  std::memcpy(r.level, level, std::min(std::strlen(level), sizeof(r.level) - 1));
  r.sourceLine = sourceLine;
  r.threadId = thread;
  r.module = module;
  return r;
}

boost::posix_time::ptime now() { return boost::posix_time::microsec_clock::local_time(); }

// The lines of the process log (TLLog) that hold `text`.
std::vector<std::string> processLogLinesWith(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(tltest::readLog(tltest::openLogPath()));
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

class SdkLogFile : public ::testing::Test {
 protected:
  void SetUp() override { folder = tltest::makeTempDir("qenlog") + "/"; }
  void TearDown() override { fs::remove_all(folder); }

  // The one file the sink made, read once it is closed.
  std::string closedFile(const std::string& path) const {
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(folder).parent_path());
    EXPECT_EQ(fs::path(path).filename().string().rfind("QENLog-", 0), 0u) << path;
    return tltest::readFile(path);
  }

  std::string folder;
};

// Fails if a line leaves the record layout (time, two tabs, [thread][source line], [level],
// [message], module), if a level that fills its six bytes without a NUL loses its last byte or
// runs on into the next field, if a record without fields does not leave its time to start the
// next line (and, with none after it, to end the file), or if the file is readable by other users.
TEST_F(SdkLogFile, LinesKeepTheRecordLayoutAndTheFileIsPrivate) {
  std::string path;
  {
    VNTR_Plugin_LogCallback sink(folder, 1 << 20, now());
    path = sink.path();
    ASSERT_FALSE(path.empty());
    const VNTR_QEN_LogRecord hello = record("INFO", 7, 42, "mod");
    sink.SystemLog(&hello, "hello");
    sink.SystemLog(nullptr, "not written");
    sink.SystemLog(&hello, "after a bare record");
    sink.SystemLog(&hello, nullptr);
    VNTR_QEN_LogRecord full = record("", 7, 42, "mod");
    std::memcpy(full.level, "NOTICE", sizeof(full.level));  // no room for a NUL
    sink.SystemLog(&full, "six");
    sink.SystemLog(nullptr, "");
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  const std::string text = closedFile(path);
  EXPECT_TRUE(std::regex_match(text, std::regex(kTime + "\t\t\\[42\\]\\[7\\]\t\\[INFO\\]\t\\[hello\\]\tmod\n" +  //
                                                kTime + kTime +
                                                "\t\t\\[42\\]\\[7\\]\t\\[INFO\\]\t\\[after a bare record\\]\tmod\n" +
                                                kTime + "\t\t\\[42\\]\\[7\\]\t\\[INFO\\]\t\\[\\]\tmod\n" +  //
                                                kTime + "\t\t\\[42\\]\\[7\\]\t\\[NOTICE\\]\t\\[six\\]\tmod\n" +  //
                                                kTime + "\n")))
      << text;
  EXPECT_EQ(text.find("not written"), std::string::npos);
}

// Fails if the SDK's log file shows a secret that a line of the SDK repeats: one in a standard
// form of free text (an address's password, a credential header, a name and its value, an SDP
// key), or the password of the bare callee that the engine placed a call to, which no rule of free
// text reads as an address; or if the rest of such a line is not shown.
TEST_F(SdkLogFile, SecretsInTheSdkLinesAreMasked) {
  std::string path;
  {
    VNTR_Plugin_LogCallback sink(folder, 1 << 20, now());
    path = sink.path();
    const VNTR_QEN_LogRecord r = record("INFO", 1, 2, "mod");
    sink.SystemLog(&r, "Placing call to sip:alice:Sdk-secret-1@127.0.0.1;transport=tcp");
    sink.SystemLog(&r, "Sending Authorization: Basic Sdk-secret-2");
    sink.SystemLog(&r, "Registering with password: Sdk-secret-3 as bob");
    sink.SystemLog(&r, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:Sdk-secret-4|2^20|1:32");
    // A line about a call may come after the next call is placed.
    sink.noteCallee("sip:bob:Sdk-secret-5 Sdk-secret-6@127.0.0.1");
    sink.noteCallee("sip:carol@127.0.0.1");
    sink.SystemLog(&r, "Placing call to sip:bob:Sdk-secret-5 Sdk-secret-6@127.0.0.1 now");
    sink.SystemLog(&r, "Contact: bob@example.com");
  }
  const std::string text = closedFile(path);
  EXPECT_EQ(text.find("Sdk-secret"), std::string::npos) << text;
  for (const char* shown : {"[Placing call to sip:alice:*****@127.0.0.1;transport=tcp]", "[Sending Authorization: *****]",
                            "[Registering with password: ***** as bob]", "inline:*****|2^20|1:32]",
                            "[Placing call to sip:bob:*****@127.0.0.1 now]", "[Contact: bob@example.com]"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  }
}

// Fails if any text of a record (message, level, module) can end its line, start a line a
// reader takes for one of the SDK's or the logger's, or carry a control raw into the file: a
// callee or device name that a page gave the SDK comes back in its message.
TEST_F(SdkLogFile, NoRecordTextForgesALine) {
  const std::vector<tltest::ForgeryCase> cases = tltest::forgeryCases();
  std::string path;
  {
    VNTR_Plugin_LogCallback sink(folder, 1 << 20, now());
    path = sink.path();
    for (const tltest::ForgeryCase& c : cases) {
      const std::string module = "m" + c.text;
      const VNTR_QEN_LogRecord r = record("INFO", 1, 2, module.c_str());
      sink.SystemLog(&r, ("Placing call to sip:" + c.text).c_str());
      // The level field holds five bytes and its NUL: room for one forbidden character.
      for (const tltest::ForbiddenCharacter& f : tltest::forbiddenCharacters()) {
        if (f.bytes.size() > 4 || f.bytes.find('\0') != std::string::npos) continue;
        const VNTR_QEN_LogRecord bad = record(("I" + f.bytes).c_str(), 1, 2, "mod");
        sink.SystemLog(&bad, "level");
      }
    }
  }
  const std::map<std::string, std::string> files = tltest::expectNoForgedLines(folder);
  ASSERT_EQ(files.size(), 1u);
  const std::string& text = files.begin()->second;
  for (const tltest::ForgeryCase& c : cases) {
    // A NUL ends the SDK's C text: the mark after it never reaches the sink.
    if (c.text.find('\0') != std::string::npos) continue;
    EXPECT_NE(text.find(c.mark), std::string::npos) << c.name;
  }
  // Every line is one of the sink's, or the continuation of one (a tab first).
  for (const std::string_view line : tltest::unicodeLines(text)) {
    EXPECT_TRUE(std::regex_search(std::string(line), std::regex("^(" + kTime + "\t\t\\[|\t)")))
        << line.substr(0, 200);
  }
}

// Fails if the file grows past its size limit, or if it does not end with the notice in the
// sink's own layout, or if a line is cut at the limit.
TEST_F(SdkLogFile, StopsAtTheSizeLimitWithANotice) {
  constexpr uint64_t kLimit = 16 << 10;
  std::string path;
  {
    VNTR_Plugin_LogCallback sink(folder, kLimit, now());
    path = sink.path();
    const VNTR_QEN_LogRecord r = record("DEBUG", 12, 34, "QENSim");
    for (int i = 0; i < 1000; ++i) sink.SystemLog(&r, ("line " + std::to_string(i)).c_str());
  }
  const std::string text = closedFile(path);
  EXPECT_LE(text.size(), kLimit);
  const std::vector<std::string_view> lines = tltest::unicodeLines(text);
  ASSERT_GT(lines.size(), 10u);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(std::string(lines[i]),
                                 std::regex(kTime + "\t\t\\[34\\]\\[12\\]\t\\[DEBUG\\]\t\\[line " +
                                            std::to_string(i) + "\\]\tQENSim")))
        << lines[i];
  }
  EXPECT_TRUE(std::regex_match(std::string(lines.back()),
                               std::regex(kTime + "\t\t\\[\\d+\\]\\[\\d+\\]\t\\[WARN\\]\t\\[Log file size limit of " +
                                          std::to_string(kLimit) +
                                          " bytes reached, later lines are dropped\\]\tVNTR_Plugin_LogCallback")))
      << lines.back();
}

// Fails if lines of SDK threads logging at once, and bare records among them, interleave, tear
// or lose a line.
TEST_F(SdkLogFile, ThreadsLoggingAtOnceKeepEveryLineWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  std::string path;
  {
    VNTR_Plugin_LogCallback sink(folder, 64 << 20, now());
    path = sink.path();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&sink, t] {
        const VNTR_QEN_LogRecord r = record("INFO", 1, t, "QENSim");
        for (int i = 0; i < kLines; ++i) {
          if (i % 50 == 0) sink.SystemLog(nullptr, "");
          sink.SystemLog(&r, ("thread " + std::to_string(t) + " line " + std::to_string(i)).c_str());
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  const std::string text = closedFile(path);
  std::vector<int> next(kThreads, 0);
  const std::regex layout(kTime + "+\t\t\\[(\\d+)\\]\\[1\\]\t\\[INFO\\]\t\\[thread (\\d+) line (\\d+)\\]\tQENSim");
  for (const std::string_view view : tltest::unicodeLines(text)) {
    const std::string line(view);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, layout)) << line;
    const int thread = std::stoi(m[2]);
    ASSERT_EQ(std::stoi(m[1]), thread) << line;
    ASSERT_EQ(std::stoi(m[3]), next[thread]++) << line;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << t;
}

// Fails if two sinks started in the same microsecond (in one process or two) share a file, the
// second emptying the first's, instead of each making its own at the next free microsecond; or if
// the process log does not name the time of the file each one made.
TEST_F(SdkLogFile, SinksStartedInTheSameMicrosecondKeepTheirOwnFiles) {
  const boost::posix_time::ptime start = boost::posix_time::time_from_string("2026-03-07 09:05:03.999999");
  const VNTR_QEN_LogRecord r = record("INFO", 1, 2, "mod");
  std::string firstPath;
  std::string secondPath;
  {
    VNTR_Plugin_LogCallback first(folder, 1 << 20, start);
    VNTR_Plugin_LogCallback second(folder, 1 << 20, start);
    firstPath = first.path();
    secondPath = second.path();
    first.SystemLog(&r, "first 1");
    second.SystemLog(&r, "second 1");
    first.SystemLog(&r, "first 2");
  }
  EXPECT_EQ(firstPath, folder + "QENLog-2026-Mar-07_09,05,03.999999.log");
  // One microsecond on, across the second.
  EXPECT_EQ(secondPath, folder + "QENLog-2026-Mar-07_09,05,04.000000.log");
  const std::string firstText = closedFile(firstPath);
  const std::string secondText = closedFile(secondPath);
  EXPECT_NE(firstText.find("[first 1]"), std::string::npos);
  EXPECT_NE(firstText.find("[first 2]"), std::string::npos);
  EXPECT_EQ(firstText.find("second"), std::string::npos);
  EXPECT_NE(secondText.find("[second 1]"), std::string::npos);
  EXPECT_EQ(secondText.find("first"), std::string::npos);
  EXPECT_EQ(processLogLinesWith("Creating QEN log with timestamp: 2026-Mar-07_09,05,03.999999, 2026-Mar-07 09:05:03.999999").size(), 1u);
  EXPECT_EQ(processLogLinesWith("Creating QEN log with timestamp: 2026-Mar-07_09,05,04.000000, 2026-Mar-07 09:05:04").size(), 1u);
}

// Fails if a sink whose file cannot be made says it is creating one, or drops the reason: the
// process log must tell why the SDK's lines are lost.
TEST_F(SdkLogFile, AFileThatCannotBeMadeIsReportedWithItsReason) {
  const std::string missing = folder + "missing/";
  const std::size_t creatingBefore = processLogLinesWith("Creating QEN log").size();
  {
    VNTR_Plugin_LogCallback sink(missing, 1 << 20, now());
    EXPECT_EQ(sink.path(), "");
    const VNTR_QEN_LogRecord r = record("INFO", 1, 2, "mod");
    sink.SystemLog(&r, "lost");
  }
  EXPECT_EQ(processLogLinesWith("Creating QEN log").size(), creatingBefore);
  const std::vector<std::string> reported = processLogLinesWith(" in " + missing + ": No such file or directory");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_TRUE(std::regex_search(reported[0], std::regex(R"(\] \[ERROR\] \[     log\]\t\[VNTR_Plugin_LogCallback\.cpp:\d+ - VNTR_Plugin_LogCallback::VNTR_Plugin_LogCallback\]\tCannot create QEN log with timestamp: )")))
      << reported[0];
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
