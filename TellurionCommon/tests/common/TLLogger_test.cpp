#include "TLLogger.h"

#include "LockSeam.h"
#include "LogFile.h"

#include "ServedLogger.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/process.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <cerrno>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

namespace pt = boost::posix_time;

// Fails if the line layout (time, widths, brackets, tab, newline) drifts from the log format
// that log readers and the tests of every component rely on.
TEST(TLLoggerTest, FormatsLinesByteForByte) {
  const char* const kLongCategory =
      "a-category-name-of-a-hundred-characters-that-no-caller-uses-but-any-caller-may-pass-"
      "to-the-logger-x";
  struct Case {
    const char* name;
    uint64_t tid;
    pt::ptime time;
    TLLogLevel level;
    const char* category;
    std::string message;
    std::string expected;
  };
  const pt::ptime withFraction = pt::time_from_string("2016-03-07 09:05:03.046875");
  const pt::ptime noFraction = pt::time_from_string("2016-03-07 09:05:03");
  const Case cases[] = {
      {"closing line", 4242, withFraction, TL_INFO, "logger", "Logger closed",
       "2016-Mar-07 09:05:03.046875 [  4242] [ INFO] [  logger]\tLogger closed\n"},
      {"zero microseconds drop the fraction", 7, noFraction, TL_WARN, "avc", "x",
       "2016-Mar-07 09:05:03 [     7] [ WARN] [     avc]\tx\n"},
      {"long category written whole", 1234567, withFraction, TL_ERROR, "avcbridge", "m",
       "2016-Mar-07 09:05:03.046875 [1234567] [ERROR] [avcbridge]\tm\n"},
      {"trace and debug fill the field", 1, withFraction, TL_TRACE, "", "",
       "2016-Mar-07 09:05:03.046875 [     1] [TRACE] [        ]\t\n"},
      {"fatal", 1, withFraction, TL_FATAL, "nativemsg", "a\nb",
       "2016-Mar-07 09:05:03.046875 [     1] [FATAL] [nativemsg]\ta\n\tb\n"},
      {"widest thread id", UINT64_MAX, withFraction, TL_DEBUG, "util", "m",
       "2016-Mar-07 09:05:03.046875 [18446744073709551615] [DEBUG] [    util]\tm\n"},
      {"category of any length written whole", 2, noFraction, TL_INFO, kLongCategory, "m",
       std::string("2016-Mar-07 09:05:03 [     2] [ INFO] [") + kLongCategory + "]\tm\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TLLogger::formatLine(c.tid, c.time, c.level, c.category, c.message), c.expected);
  }
  EXPECT_STREQ(tlLogLevelName(TL_DEBUG), "DEBUG");
}

// Fails if the file name stops carrying the start time with six fraction digits or the file
// lands outside the per-user company folder.
TEST(TLLoggerTest, FileNameCarriesStartTime) {
  TLLogger& logger = TLLogger::instance();
  EXPECT_EQ(logger.getLogDirectory(), tltest::companyFolder());
  std::string path = tltest::openLogPath();
  std::regex name(R"(.*/Vantreo/TLLog-\d{4}-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d{2}_\d{2},\d{2},\d{2}\.\d{6}\.log)");
  EXPECT_TRUE(std::regex_match(path, name)) << path;
  EXPECT_TRUE(std::regex_match(TLLogger::timestamp(),
                               std::regex(R"(\d{4}-[A-Z][a-z]{2}-\d{2}_\d{2},\d{2},\d{2}\.\d{6})")));
}

// Fails if a logger that starts in the same microsecond as another process's logger takes over
// that process's file (emptying it) instead of making a file of its own.
TEST(TLLoggerTest, LoggersStartedInTheSameMicrosecondKeepTheirOwnFiles) {
  const std::string dir = tltest::makeTempDir("lognames") + "/";
  const pt::ptime start = pt::time_from_string("2026-03-07 09:05:03.999999");
  tl::platform::LogFile first;
  tl::platform::LogFile second;
  const std::optional<std::string> firstPath = TLLogger::createLogFile(first, dir, start);
  ASSERT_TRUE(firstPath.has_value());
  EXPECT_EQ(*firstPath, dir + "TLLog-2026-Mar-07_09,05,03.999999.log");
  first.append("first", {});
  const std::optional<std::string> secondPath = TLLogger::createLogFile(second, dir, start);
  ASSERT_TRUE(secondPath.has_value());
  // One microsecond on, across the second.
  EXPECT_EQ(*secondPath, dir + "TLLog-2026-Mar-07_09,05,04.000000.log");
  second.append("second", {});
  ASSERT_TRUE(second.close(std::chrono::seconds(10)));
  first.append("more", {});
  ASSERT_TRUE(first.close(std::chrono::seconds(10)));
  EXPECT_EQ(tltest::readFile(*firstPath), "first\nmore\n");
  EXPECT_EQ(tltest::readFile(*secondPath), "second\n");
  tl::platform::LogFile none;
  EXPECT_FALSE(TLLogger::createLogFile(none, dir + "missing/", start).has_value());
}

// Fails if a log that cannot be marked in use for the log clean-up does not say so, at WARN
// under "logger", as its first line.
TEST(TLLoggerTest, ALogThatCannotBeMarkedInUseSaysSo) {
  const std::string dir = tltest::makeTempDir("lognames") + "/";
  tl::platform::LogFile file;
  lockseam::refuseNextLock(ENOLCK);
  const std::optional<std::string> path = TLLogger::createLogFile(file, dir, pt::microsec_clock::local_time());
  ASSERT_TRUE(path.has_value());
  ASSERT_TRUE(file.close(std::chrono::seconds(10)));
  const std::string text = tltest::readFile(*path);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"([^\n]* \[ *\d+\] \[ WARN\] \[  logger\]\t)"
                                                R"(The log file could not be marked as in use \(No locks available\); )"
                                                R"(the log clean-up may delete it\n)")))
      << text;
}

// Fails if the statement macro stops writing the "[file:line - Class::method]\t" prefix.
TEST(TLLoggerTest, LogStatementWritesPrefixAndFlushes) {
  TL_INFO_LOG("test", "hello " << 42);
  std::string text = tltest::readLog(tltest::openLogPath());
  std::regex line(R"(\[ INFO\] \[    test\]\t\[TLLogger_test\.cpp:\d+ - TLLoggerTest_LogStatementWritesPrefixAndFlushes_Test::TestBody\]\thello 42\n)");
  EXPECT_TRUE(std::regex_search(text, line)) << text;
}

// Fails if a line of the crash handler (a thread in the log's crash lines, where the logger lays
// its head out without the time zone or the heap) differs in layout from an ordinary line, or
// shows another time than local time: the lines around it bracket its time. A zone far from UTC
// and with a half hour makes a wrong offset or calendar show. A crash line named by its caller
// (TL_LOG_AS) must keep that name and the tab after it.
TEST(TLLoggerTest, ACrashLineIsLaidOutAsAnOrdinaryOne) {
  const char* const zone = std::getenv("TZ");
  const std::string kept = zone != nullptr ? zone : "";
  ::setenv("TZ", "<+0530>-5:30", 1);
  ::tzset();
  // Each line on a thread of its own, so that none reuses a second another one formatted.
  const auto onThread = [](const std::function<void()>& body) { std::thread(body).join(); };
  onThread([] { TL_INFO_LOG("test", "before the crash"); });
  onThread([] {
    tl::platform::LogFile::crashLinesBegin();
    TL_WARN_LOG("test", "crash line " << 7);
    TL_LOG_AS(TL_WARN, "test", "Crash::named", "crash line named " << 8);
    tl::platform::LogFile::crashLinesEnd();
  });
  onThread([] { TL_INFO_LOG("test", "after the crash"); });
  if (zone != nullptr) {
    ::setenv("TZ", kept.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();

  const std::string text = tltest::readLog(tltest::openLogPath());
  const std::string testBody = R"(\[TLLogger_test\.cpp:\d+ - TLLoggerTest_ACrashLineIsLaidOutAsAnOrdinaryOne_Test::TestBody\]\t)";
  const auto timeOf = [&](const std::string& level, const std::string& message, const std::string& site) {
    const std::regex line("(\\d{4}-\\w{3}-\\d{2} \\d\\d:\\d\\d:\\d\\d(\\.\\d{6})?) \\[ *\\d+\\] \\[" + level +
                          "\\] \\[    test\\]\\t" + site + message + "\\n");
    std::smatch found;
    EXPECT_TRUE(std::regex_search(text, found, line)) << message << "\n" << text;
    return found.empty() ? pt::ptime() : pt::time_from_string(found[1]);
  };
  const pt::ptime before = timeOf(" INFO", "before the crash", testBody);
  const pt::ptime crash = timeOf(" WARN", "crash line 7", testBody);
  const pt::ptime named = timeOf(" WARN", "crash line named 8", R"(\[TLLogger_test\.cpp:\d+ - Crash::named\]\t)");
  const pt::ptime after = timeOf(" INFO", "after the crash", testBody);
  EXPECT_LE(before, crash);
  EXPECT_LE(crash, named);
  EXPECT_LE(named, after);
}

TEST(TLLoggerTest, QualifiedFunctionNames) {
  struct Case {
    const char* pretty;
    const char* expected;
  };
  const Case cases[] = {
      {"void TLSystemUtility::cleanUpLogs(std::string)", "TLSystemUtility::cleanUpLogs"},
      {"static std::string TLSystemUtility::readVersion(std::string)", "TLSystemUtility::readVersion"},
      {"TLThreadPool::TLThreadPool(std::size_t)", "TLThreadPool::TLThreadPool"},
      {"void TLWorker::operator()()", "TLWorker::operator()"},
      {"std::map<std::basic_string<char>, int> a::B::devices() const", "a::B::devices"},
      {"int main()", "main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pretty);
    EXPECT_EQ(tl::qualifiedFunctionName(c.pretty), c.expected);
  }
}

// Fails if lines from several threads interleave or tear: every line must be whole.
TEST(TLLoggerTest, ConcurrentLinesStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        TL_DEBUG_LOG("conc", "thread " << t << " line " << i << " " << std::string(64, 'x'));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::string text = tltest::readLog(tltest::openLogPath());
  std::regex whole(R"(^\d{4}-\w{3}-\d{2} [\d:.]+ \[ *\d+\] \[DEBUG\] \[    conc\]\t\[TLLogger_test\.cpp:\d+ - [^\]]+\]\tthread \d line \d+ x{64}$)");
  int count = 0;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("[    conc]") == std::string::npos) continue;
    ++count;
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

namespace {
// A line the statement macro wrote, found by its text; empty when there is none.
std::string loggedLineWith(const std::string& text) {
  std::string log = tltest::readLog(tltest::openLogPath());
  std::size_t at = log.rfind(text);
  if (at == std::string::npos) return {};
  std::size_t begin = log.rfind('\n', at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return log.substr(begin, log.find('\n', at) - begin);
}

int hexStatement() {
  TL_INFO_LOG("test", "nested " << std::hex << std::setw(6) << std::setfill('0') << 255);
  return 7;
}
}  // namespace

// Fails if one statement's stream settings (hexadecimal, fill, width) reach the next statement,
// or if a statement that logs inside another one's stream expression garbles either line.
TEST(TLLoggerTest, StatementsStayIndependent) {
  TL_INFO_LOG("test", "outer before " << hexStatement() << " outer after " << 255);
  TL_INFO_LOG("test", "plain " << 255 << " " << 1.5);
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"nested 0000ff", "nested 0000ff"},
      {"outer before", "outer before 7 outer after 255"},
      {"plain ", "plain 255 1.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string line = loggedLineWith(c.text);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.substr(line.rfind('\t') + 1), c.message);
    EXPECT_NE(line.find("] [ INFO] [    test]\t[TLLogger_test.cpp:"), std::string::npos) << line;
  }
}

namespace {
// One call site whose function name each caller gives.
void logAs(const std::string& function, int round) {
  TL_LOG_AS(TL_INFO, "test", function, "named by its caller, round " << round);
}
}  // namespace

// Fails if a line written under another function's name keeps the name of the site's first
// call (a name resolved once and cached), or if the name is not shown exactly as given.
TEST(TLLoggerTest, ALineNamedByItsCallerShowsEachName) {
  const std::string names[] = {"QENWrapper::stopCall", "extractArchive", "QENWrapper::EventThreadLoop"};
  for (int round = 0; round < 3; ++round) logAs(names[round], round);
  // The same site in a loop, with a name made at run time.
  for (int round = 3; round < 5; ++round) {
    TL_LOG_AS(TL_INFO, "test", "Step::number" + std::to_string(round), "named by its caller, round " << round);
  }
  const std::regex shape(R"(\[TLLogger_test\.cpp:\d+ - ([^\]]*)\]\tnamed by its caller, round \d$)");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::string line = loggedLineWith("named by its caller, round " + std::to_string(round));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, shape)) << line;
    EXPECT_EQ(m[1], round < 3 ? names[round] : "Step::number" + std::to_string(round));
  }
}

namespace {
// Runs instance_holder `mode` to its end with its company folder under `dataHome`; what it printed.
std::string runHolder(const std::string& mode, const std::string& dataHome, int& exitCode) {
  namespace bp = boost::process;
  bp::environment env = boost::this_process::environment();
  env["XDG_DATA_HOME"] = dataHome;
  bp::ipstream out;
  bp::child child(INSTANCE_HOLDER_PATH, mode, env, bp::std_in < bp::null, bp::std_out > out);
  std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  child.wait();
  exitCode = child.exit_code();
  return text;
}
}  // namespace

// Fails if something that floods the log (four threads writing far more than the limit) grows
// one file past its size limit, if the file does not end with a whole line saying so, or if the
// closing line "Logger closed" does not follow it as the file's last line.
TEST(TLLoggerTest, FileStopsGrowingAtItsSizeLimit) {
  const tltest::TempFolder folder("flood");
  const std::string& dataHome = folder.path();
  int exitCode = -1;
  std::istringstream out(runHolder("flood", dataHome, exitCode));
  ASSERT_EQ(exitCode, 0);
  std::string path;
  std::getline(out, path);

  const uint64_t size = boost::filesystem::file_size(path);
  EXPECT_LE(size, TLLogger::kMaxLogFileBytes);
  // Lines are 1 MiB: the file holds every line that fitted.
  EXPECT_GT(size, TLLogger::kMaxLogFileBytes - (uint64_t{2} << 20));
  std::ifstream in(path, std::ios::binary);
  const std::size_t tailBytes = 4096;
  in.seekg(static_cast<std::streamoff>(size - tailBytes));
  std::string tail(tailBytes, '\0');
  in.read(&tail[0], static_cast<std::streamsize>(tailBytes));
  const std::string closing = tail.substr(tail.rfind('\n', tail.size() - 2) + 1);
  EXPECT_TRUE(std::regex_match(
      closing, std::regex(R"(\d{4}-\w{3}-\d{2} [\d:.]+ \[ *\d+\] \[ INFO\] \[  logger\]\tLogger closed\n)")))
      << closing;
  std::string before = tail.substr(0, tail.size() - closing.size());
  const std::string limit = before.substr(before.rfind('\n', before.size() - 2) + 1);
  EXPECT_TRUE(std::regex_match(
      limit, std::regex(R"(\d{4}-\w{3}-\d{2} [\d:.]+ \[ *\d+\] \[ WARN\] \[  logger\]\tLog file size limit of 268435456 bytes reached, later lines are dropped\n)")))
      << limit;
  // The line before them is a whole flood line.
  before = before.substr(0, before.size() - limit.size());
  EXPECT_EQ(before.back(), '\n');
  EXPECT_EQ(before.substr(before.size() - 9), std::string(8, 'f') + "\n");
}

// Fails if a line that passed the logger's check just before the logger's close gave up on a
// writer stuck in the file system then reaches a file the close let go of (a cleared pointer, so
// the process dies at its exit) instead of the file, which drops it.
TEST(TLLoggerTest, ALineRacingACloseThatGaveUpFindsTheFile) {
  const tltest::TempFolder folder("stuckclose");
  int exitCode = -1;
  std::istringstream out(runHolder("stuckclose", folder.path(), exitCode));
  EXPECT_EQ(exitCode, 0);
  std::string path;
  std::getline(out, path);
  EXPECT_EQ(tltest::readFile(path).find("late line"), std::string::npos);
}

// Fails if a process killed with SIGKILL (no handler, no exit code runs) loses any line it had
// logged, or leaves a torn line or anything after its last line.
TEST(TLLoggerTest, KilledProcessKeepsEveryLineItLogged) {
  namespace bp = boost::process;
  constexpr int kLinesPerThread = 5000;  // instance_holder's "unended" mode, two threads
  const tltest::TempFolder folder("killed");
  const std::string& dataHome = folder.path();
  bp::environment env = boost::this_process::environment();
  env["XDG_DATA_HOME"] = dataHome;
  bp::ipstream out;
  bp::child child(INSTANCE_HOLDER_PATH, "unended", env, bp::std_in < bp::null, bp::std_out > out);
  std::string path;
  std::string written;
  std::getline(out, path);
  std::getline(out, written);
  ASSERT_EQ(written, "written");
  child.terminate();  // SIGKILL
  child.wait();

  const std::string file = tltest::readFile(path);
  const std::string text = tltest::readLog(path);
  EXPECT_EQ(file.find_first_not_of('\0', text.size()), std::string::npos) << "garbage after the last line";
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  int next[2] = {0, 0};
  std::istringstream lines(text);
  std::string line;
  const std::regex whole(R"(^\d{4}-\w{3}-\d{2} [\d:.]+ \[ *\d+\] \[ INFO\] \[ unended\]\t\[instance_holder\.cpp:\d+ - [^\]]+\]\tthread (\d) line (\d+)$)");
  while (std::getline(lines, line)) {
    if (line.find("[ unended]") == std::string::npos) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
    const int thread = std::stoi(m[1]);
    ASSERT_EQ(std::stoi(m[2]), next[thread]++) << line;
  }
  EXPECT_EQ(next[0], kLinesPerThread);
  EXPECT_EQ(next[1], kLinesPerThread);
}

namespace {
// The text of each line of `log` that the "serve" helper wrote, in order.
std::vector<std::string> servedLines(const std::string& log) {
  std::vector<std::string> texts;
  std::istringstream lines(log);
  std::string line;
  const std::regex served(R"(^\d{4}-\w{3}-\d{2} [\d:.]+ \[ *\d+\] \[ INFO\] \[   serve\]\t\[instance_holder\.cpp:\d+ - [^\]]+\]\t(.*)$)");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, served)) texts.push_back(m[1]);
  }
  return texts;
}
}  // namespace

// Fails if cutting a live log from outside kills the process (a mapped file's pages past the new
// end fault with SIGBUS) or stops its logging, or if a later line lands behind a hole of zeros
// instead of at the file's new end.
TEST(TLLoggerTest, OutsideCutsLeaveTheProcessLogging) {
  struct Case {
    const char* name;
    void (*cut)(const std::string& path);
    const char* outsideText;  // what the cut leaves in the file
  };
  const Case cases[] = {
      {"truncated from outside", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 0), 0); }, ""},
      {"second writer of the same name",
       [](const std::string& path) {
         const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, "second writer\n", 14), 14);
         ::close(fd);
       },
       "second writer\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tltest::TempFolder folder("cut");
    const std::string& dataHome = folder.path();
    tltest::ServedLogger logger(dataHome);
    ASSERT_FALSE(logger.path().empty());
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(logger.log("before the cut " + std::to_string(i)));
    c.cut(logger.path());
    ASSERT_TRUE(logger.log("after the cut 1"));
    ASSERT_TRUE(logger.log("after the cut 2"));
    const std::string text = tltest::readFile(logger.path());
    EXPECT_EQ(text.rfind(c.outsideText, 0), 0u) << text;
    EXPECT_EQ(servedLines(text), (std::vector<std::string>{"after the cut 1", "after the cut 2"}));
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(logger.finish(), 0);
  }
}

// Fails if the log costs the disk far more than its lines: a process that logs now and then
// (here: a flush to the disk after every fourth line of about 1 KiB, as the kernel's periodic
// writeback does to a slow log) must not send whole chunks or huge pages for each few lines.
TEST(TLLoggerTest, DiskWritesStayNearTheBytesLogged) {
  const tltest::TempFolder folder("synced");
  const std::string& dataHome = folder.path();
  int exitCode = -1;
  std::istringstream out(runHolder("synced", dataHome, exitCode));
  ASSERT_EQ(exitCode, 0);
  std::string path;
  std::getline(out, path);
  long long logged = -1;
  long long sent = -1;
  out >> logged >> sent;
  ASSERT_GT(logged, 400 * 1000);
  ASSERT_GE(sent, 0);
  // Each flush leaves at most a page partly written, which the next lines dirty again.
  EXPECT_LE(sent, 4 * logged) << logged << " bytes logged";
}

// Fails if one failed write (a full disk) leaves the logger silent for the rest of the process,
// if a line the disk took in part stays in the file cut, or if lines go missing without a word: once space is back, the first line that gets through
// follows a notice whose count, with the lines that still fitted, makes up every line logged
// while the file system was full.
TEST(TLLoggerTest, FullFileSystemDropsLinesCountedThenLogsAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const tltest::TempFolder folder("full");
  const std::string& dataHome = folder.path();
  // The helper's company folder on a file system of 4 MiB, mounted in a namespace of its own.
  tltest::ServedLogger logger(
      dataHome, {"unshare", "-m", "sh", "-c",
                 "mount -t tmpfs -o size=4m tmpfs \"$0\" || { echo cannot mount; exit 0; }; exec \"$@\"",
                 dataHome});
  if (logger.path() == "cannot mount") GTEST_SKIP() << "no tmpfs could be mounted here";
  ASSERT_TRUE(logger.log("before the disk is full"));
  // The helper's view of its files.
  const std::string root = "/proc/" + std::to_string(logger.pid()) + "/root";
  const std::string filler = root + dataHome + "/filler";
  {
    std::ofstream fill(filler, std::ios::binary);
    const std::string block(64 << 10, 'f');
    while (fill.write(block.data(), static_cast<std::streamsize>(block.size())) && fill.flush()) {
    }
  }
  // More than the room the log file makes on the disk ahead of its lines holds.
  constexpr int kWhileFull = 300;
  const std::string padding(2000, 'd');
  std::vector<std::string> whileFull;
  for (int i = 0; i < kWhileFull; ++i) {
    whileFull.push_back("while full " + std::to_string(i) + " " + padding);
    ASSERT_TRUE(logger.log(whileFull.back()));
  }
  ASSERT_EQ(::unlink(filler.c_str()), 0);
  ASSERT_TRUE(logger.log("space is back 1"));
  ASSERT_TRUE(logger.log("space is back 2"));

  const std::string text = tltest::readFile(root + logger.path());
  EXPECT_EQ(text.find('\0'), std::string::npos);
  const std::vector<std::string> served = servedLines(text);
  int kept = 0;
  for (const std::string& line : served) kept += std::count(whileFull.begin(), whileFull.end(), line) > 0;
  ASSERT_GE(served.size(), 3u);
  EXPECT_EQ(served.front(), "before the disk is full");
  EXPECT_EQ(served[served.size() - 2], "space is back 1");
  EXPECT_EQ(served.back(), "space is back 2");
  std::smatch notice;
  ASSERT_TRUE(std::regex_search(
      text, notice,
      std::regex(R"(\n\d{4}-\w{3}-\d{2} [\d:.]+ \[ *\d+\] \[ WARN\] \[  logger\]\t(\d+) log lines were dropped because the log file could not be written\n[^\n]*\tspace is back 1\n)")))
      << text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
  EXPECT_GT(std::stoi(notice[1]), 0);
  EXPECT_EQ(std::stoi(notice[1]) + kept, kWhileFull);
  // Every line is whole: a write the full disk took in part was taken back.
  std::vector<std::string> logged = whileFull;
  logged.insert(logged.end(), {"before the disk is full", "space is back 1", "space is back 2"});
  const std::regex anyLine(
      R"(\d{4}-\w{3}-\d{2} [\d:.]+ \[ *\d+\] \[ (INFO|WARN)\] \[ *(test|serve|logger)\]\t(.*))");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, anyLine)) << "not a whole line: " << line;
    if (m[2] == "serve") {
      const std::string message = m[3].str().substr(m[3].str().find("]\t") + 2);
      EXPECT_NE(std::find(logged.begin(), logged.end(), message), logged.end()) << "not a whole line: " << line;
    }
  }
  EXPECT_EQ(logger.finish(), 0);
}
