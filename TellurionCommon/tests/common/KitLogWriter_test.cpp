// The plug-ins' kit log writer, for both of its kinds ("FBLog-" and "WQF-" files): line layout,
// the file's name and first line, start, stop and rotation, retry after a failed open, the size
// limit, whole lines from several threads, a stop that waits for the lines under way, and the
// crash lines' clock after a change of the zone.
#include "KitLogWriter.h"

#include "LockSeam.h"
#include "LogFileScene.h"
#include "PlatformInfo.h"
#include "TestEnvironment.h"
#include "TimeZoneScope.h"
#include "WriteSeam.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace pt = boost::posix_time;
using Kind = KitLogWriter::Kind;

std::vector<std::string> lines(const std::string& path) {
  std::istringstream in(tltest::readFile(path));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> filesNamed(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) names.push_back(entry.path().string());
  }
  return names;
}

// The kind's log files this process holds open, as the kernel lists its descriptors: what the
// writer really has open, whatever it believes.
std::vector<std::string> heldFiles(const Kind& kind) { return tltest::openLogPaths(kind.namePrefix); }
// The one file of the kind that is held open; "" when none is, or several are.
std::string heldFile(const Kind& kind) {
  const std::vector<std::string> held = heldFiles(kind);
  return held.size() == 1 ? held.front() : std::string();
}

// A clock that starts at a fixed time and moves on by one second at each reading, so every file
// name differs and the first is known.
KitLogWriter::Clock steppingClock() {
  auto now = std::make_shared<pt::ptime>(pt::time_from_string("2015-03-05 14:03:07.123456"));
  return [now]() {
    pt::ptime value = *now;
    *now += pt::seconds(1);
    return value;
  };
}

const std::string kStamp = R"(\d{4}-(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d{2}_\d{2},\d{2},\d{2}\.\d{6})";

std::string stampPattern(const Kind& kind) { return kind.timeInBrackets ? "\\[" + kStamp + "\\]" : kStamp; }

// The closing line a stop writes, after its time stamp.
const std::string kClosingLine =
    R"(\t\[INFO\]\t\[\d+\]\t    Logger +KitLogWriter\.cpp:\d+ -     FB::Log::stopLogging - Closing the log file \.\.\.)";

// A line while the writer is off: a kind that opens at its first line opens a file for it, the
// other kind only after a start.
void startAndLog(KitLogWriter& writer, const Kind& kind, const std::string& message) {
  if (!kind.opensAtFirstLine) writer.start();
  writer.log("info", "c", message, "f.cpp", 1, "f");
}

struct KindCase {
  const char* name;
  Kind kind;
};
const KindCase kKinds[] = {{"FBLog", KitLogWriter::kFBLog}, {"WQF", KitLogWriter::kWQF}};

// Each test runs with a company folder of its own under a fresh XDG_DATA_HOME.
class KitLogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { freshHome(); }
  // A new home for the next case of a table.
  void freshHome() {
    mHome = tltest::makeTempDir("kitlog");
    ::setenv("XDG_DATA_HOME", mHome.c_str(), 1);
  }
  void TearDown() override { ::setenv("XDG_DATA_HOME", tltest::dataHome().c_str(), 1); }
  std::string companyFolder() const { return mHome + "/Vantreo/"; }

  std::string mHome;
};

// Fails if a field is padded on the wrong side or to the wrong width, a long field is cut, a
// folder of the source path is written, the level is not upper-cased, the time is not in the
// kind's form, or the message and line break do not follow the head.
TEST_F(KitLogWriterTest, LineLayout) {
  struct Case {
    const char* name;
    const char* level;
    const char* category;
    const char* sourcePath;
    int line;
    const char* function;
    const char* afterTime;  // the line after its time stamp, with the message "hello"
  };
  const Case cases[] = {
      {"short fields", "info", "NPAPI", "np_winmain.cpp", 29, "NP_Initialize",
       "\t[INFO]\t[77]\t     NPAPI    np_winmain.cpp:29 -            NP_Initialize - hello"},
      {"over-long category", "debug", "BrowserHostCategory", "a.cpp", 1, "f",
       "\t[DEBUG]\t[77]\tBrowserHostCategory              a.cpp:1 -                        f - hello"},
      {"over-long source", "warn", "c", "a_very_long_source_file.cpp", 12345, "f",
       "\t[WARN]\t[77]\t         c a_very_long_source_file.cpp:12345 -                        f - hello"},
      {"over-long function", "trace", "c", "a.cpp", 1, "FB::NpapiBrowserHost::getDOMWindow",
       "\t[TRACE]\t[77]\t         c              a.cpp:1 - FB::NpapiBrowserHost::getDOMWindow - hello"},
      {"exact widths", "info", "0123456789", "0123456789abc.cpp:1", 2, "012345678901234567890123",
       "\t[INFO]\t[77]\t0123456789 0123456789abc.cpp:1:2 - 012345678901234567890123 - hello"},
      {"backslash folders cut", "info", "SharingBar", "C:\\src\\DXQplugin\\Win\\SharingBarWindow.cpp", 716,
       "SharingBar::show", "\t[INFO]\t[77]\tSharingBar SharingBarWindow.cpp:716 -         SharingBar::show - hello"},
      {"slash folders cut", "error", "WinDesktopCapturer", "src/WinDesktopCapturer.cpp", 42, "getDesktopScreen",
       "\t[ERROR]\t[77]\tWinDesktopCapturer WinDesktopCapturer.cpp:42 -         getDesktopScreen - hello"},
  };
  const pt::ptime time = pt::time_from_string("2015-03-05 14:03:07.000042");
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.name);
    const std::string stamp = k.kind.timeInBrackets ? "[2015-Mar-05_14,03,07.000042]" : "2015-Mar-05_14,03,07.000042";
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(KitLogWriter::formatHead(k.kind.timeInBrackets, time, c.level, 77, c.category, c.sourcePath, c.line,
                                         c.function) +
                    "hello",
                stamp + c.afterTime);
    }

    // The same lines through a file: after the first line, each as formatHead lays it out with
    // the writing thread's id.
    KitLogWriter writer(k.kind, {}, [time] { return time; });
    writer.start();
    for (const Case& c : cases) writer.log(c.level, c.category, "hello", c.sourcePath, c.line, c.function);
    const std::vector<std::string> written = lines(heldFile(k.kind));
    ASSERT_EQ(written.size(), 1 + std::size(cases));
    EXPECT_EQ(written[0], "Logging started for process with pid = " + std::to_string(::getpid()) + "/-thread:" +
                              std::to_string(tl::platform::currentThreadId()));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      EXPECT_EQ(written[i + 1], KitLogWriter::formatHead(k.kind.timeInBrackets, time, c.level,
                                                         tl::platform::currentThreadId(), c.category,
                                                         c.sourcePath, c.line, c.function) +
                                    "hello");
    }

    // The same lines as the crash handler's (laid out without the heap or the time zone): the
    // same after their time stamp, which has the kind's form.
    tl::platform::LogFile::crashLinesBegin();
    for (const Case& c : cases) writer.log(c.level, c.category, "hello", c.sourcePath, c.line, c.function);
    tl::platform::LogFile::crashLinesEnd();
    const std::vector<std::string> withCrashLines = lines(heldFile(k.kind));
    ASSERT_EQ(withCrashLines.size(), 1 + 2 * std::size(cases));
    const std::regex stampForm(k.kind.timeInBrackets ? R"(\[\d{4}-[A-Z][a-z]{2}-\d\d_\d\d,\d\d,\d\d\.\d{6}\])"
                                                     : R"(\d{4}-[A-Z][a-z]{2}-\d\d_\d\d,\d\d,\d\d\.\d{6})");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const std::string& line = withCrashLines[1 + std::size(cases) + i];
      const std::size_t tab = line.find('\t');
      ASSERT_NE(tab, std::string::npos) << line;
      EXPECT_TRUE(std::regex_match(line.substr(0, tab), stampForm)) << line;
      std::string afterTime = cases[i].afterTime;
      afterTime.replace(afterTime.find("[77]"), 4, "[" + std::to_string(tl::platform::currentThreadId()) + "]");
      EXPECT_EQ(line.substr(tab), afterTime);
    }
    writer.stop();
  }
}

// Fails if a kit's message (composed by its caller from the code's texts and outside ones alike,
// as the kit's and the content-sharing plug-in's log calls do) reaches the file with a secret in a
// standard form, a control that could end the line, or more than 4 KiB of it; or if an ordinary
// message is changed.
TEST_F(KitLogWriterTest, AMessageIsShownAsFreeText) {
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    const char* name;
    std::string message;
    std::string shown;
  };
  const Case cases[] = {
      {"stream address", "Opening stream https://u:S3cr3t@cdn.example/x", "Opening stream https://u:*****@cdn.example/x"},
      {"named secret", "setPassword password: S3cr3t", "setPassword password: *****"},
      {"window title with line breaks", "screen \r\n2015-Mar-05 forged selected",
       "screen \\r\\n2015-Mar-05 forged selected"},
      {"5 KiB", " Desktop preview  for " + std::string(5120, 'a'),
       (" Desktop preview  for " + std::string(5120, 'a')).substr(0, 4096) + ellipsis + " (5142 bytes)"},
      {"ordinary", "NPP_New: application/x-tellurion at 12:30", "NPP_New: application/x-tellurion at 12:30"},
  };
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.name);
    freshHome();
    KitLogWriter writer(k.kind);
    writer.start();
    for (const Case& c : cases) writer.log("info", "c", c.message, "f.cpp", 1, "f");
    const std::vector<std::string> written = lines(heldFile(k.kind));
    ASSERT_EQ(written.size(), 1 + std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].name);
      const std::string& line = written[i + 1];
      EXPECT_EQ(line.substr(line.find(" f - ") + 5), cases[i].shown);
    }
    writer.stop();
  }
}

// Fails if the file is not "<prefix><start time>.log" in the company folder, if a second start
// opens another file, if a stop does not write its lines and close the file, if a line after a
// stop appends to the old file instead of opening a second one (FBLog) or reaches a file at all
// before the next start (WQF), or if a start after a stop leaves the process without a log.
TEST_F(KitLogWriterTest, StartStopAndRotation) {
  struct Case {
    const char* name;
    Kind kind;
    std::vector<std::string> first;   // the first file's lines after the pid line, after the time
    std::vector<std::string> second;  // the same of the second file
  };
  auto message = [](const std::string& text) { return R"(\t\[INFO\]\t\[\d+\]\t         S +a\.cpp:1 -  +f - )" + text; };
  const std::string stopping =
      R"(\t\[DEBUG\]\t\[\d+\]\t    Logger +KitLogWriter\.cpp:\d+ -     FB::Log::stopLogging - Stopping the logging)";
  const Case cases[] = {
      {"FBLog",
       KitLogWriter::kFBLog,
       {message("before"), message("during"), stopping, kClosingLine},
       {message("after"), message("next"), stopping, kClosingLine}},
      {"WQF", KitLogWriter::kWQF, {message("during"), kClosingLine}, {message("next"), kClosingLine}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshHome();
    KitLogWriter writer(c.kind, {}, steppingClock());
    EXPECT_TRUE(heldFiles(c.kind).empty());
    writer.log("info", "S", "before", "a.cpp", 1, "f");
    writer.start();
    writer.start();
    const std::string first = heldFile(c.kind);
    EXPECT_EQ(first, companyFolder() + c.kind.namePrefix + "2015-Mar-05_14,03,07.123456.log");
    EXPECT_EQ(filesNamed(companyFolder(), c.kind.namePrefix).size(), 1u);
    writer.log("info", "S", "during", "a.cpp", 1, "f");
    writer.stop();
    EXPECT_TRUE(heldFiles(c.kind).empty());
    writer.log("info", "S", "after", "a.cpp", 1, "f");
    writer.start();
    writer.log("info", "S", "next", "a.cpp", 1, "f");
    const std::string second = heldFile(c.kind);
    ASSERT_NE(second, "");
    EXPECT_NE(second, first);
    writer.stop();
    EXPECT_TRUE(heldFiles(c.kind).empty());
    EXPECT_EQ(filesNamed(companyFolder(), c.kind.namePrefix).size(), 2u);

    for (const auto& [path, ends] : {std::make_pair(first, c.first), std::make_pair(second, c.second)}) {
      const std::vector<std::string> written = lines(path);
      ASSERT_EQ(written.size(), 1 + ends.size()) << path;
      EXPECT_EQ(written[0].rfind("Logging started for process with pid = " + std::to_string(::getpid()) + "/-thread:", 0),
                0u);
      for (std::size_t i = 0; i < ends.size(); ++i) {
        EXPECT_TRUE(std::regex_match(written[i + 1], std::regex(stampPattern(c.kind) + ends[i]))) << written[i + 1];
      }
    }
  }
}

// Fails if a line whose file cannot be opened is written anywhere or later, or if the writer
// gives up instead of trying again (with a new time stamp) at the next line or start; for the
// company folder and for a folder of the caller's, each blocked by a file in its way.
TEST_F(KitLogWriterTest, FailedOpenDropsTheLineAndRetries) {
  for (const KindCase& k : kKinds) {
    for (const bool ownFolder : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (ownFolder ? " own folder" : " company folder"));
      freshHome();
      const std::string blocker = ownFolder ? mHome + "/file" : mHome + "/Vantreo";
      std::ofstream(blocker) << "not a folder";
      KitLogWriter writer(k.kind, ownFolder ? blocker + "/sub" : std::string(), steppingClock());
      startAndLog(writer, k.kind, "dropped");
      EXPECT_TRUE(heldFiles(k.kind).empty());
      std::filesystem::remove(blocker);
      startAndLog(writer, k.kind, "kept");
      const std::string held = heldFile(k.kind);
      ASSERT_NE(held, "");
      const std::string text = tltest::readFile(held);
      EXPECT_EQ(text.find("dropped"), std::string::npos);
      EXPECT_NE(text.find("kept"), std::string::npos);
      writer.stop();
    }
  }
}

// Fails if two writers started in the same microsecond share a file (the second emptying the
// first's, one file held open twice) instead of each making its own at the next free microsecond,
// or if a name taken by a FIFO without a reader blocks the start (the test then hangs) or is
// written into.
TEST_F(KitLogWriterTest, WritersStartedInTheSameMicrosecondKeepTheirOwnFiles) {
  const pt::ptime start = pt::time_from_string("2015-03-05 14:03:07.999999");
  const KitLogWriter::Clock sameMicrosecond = [start] { return start; };
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.name);
    freshHome();
    std::filesystem::create_directories(companyFolder());
    const std::string fifo = companyFolder() + k.kind.namePrefix + "2015-Mar-05_14,03,07.999999.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    KitLogWriter first(k.kind, {}, sameMicrosecond);
    KitLogWriter second(k.kind, {}, sameMicrosecond);
    startAndLog(first, k.kind, "first 1");
    startAndLog(second, k.kind, "second 1");
    startAndLog(first, k.kind, "first 2");
    // One microsecond on for each name taken, across the second.
    const std::string firstPath = companyFolder() + k.kind.namePrefix + "2015-Mar-05_14,03,08.000000.log";
    const std::string secondPath = companyFolder() + k.kind.namePrefix + "2015-Mar-05_14,03,08.000001.log";
    EXPECT_EQ(heldFiles(k.kind), (std::vector<std::string>{firstPath, secondPath}));
    first.stop();
    // The first writer's file is the one that closed with it.
    EXPECT_EQ(heldFiles(k.kind), std::vector<std::string>{secondPath});
    second.stop();
    const std::string firstText = tltest::readFile(firstPath);
    const std::string secondText = tltest::readFile(secondPath);
    EXPECT_NE(firstText.find(" - first 1\n"), std::string::npos);
    EXPECT_NE(firstText.find(" - first 2\n"), std::string::npos);
    EXPECT_EQ(firstText.find("second"), std::string::npos);
    EXPECT_NE(secondText.find(" - second 1\n"), std::string::npos);
    EXPECT_EQ(secondText.find("first"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
  }
}

// Fails if a file that cannot be marked in use for the log clean-up does not say so in a line of
// the kind's own layout.
TEST_F(KitLogWriterTest, AFileThatCannotBeMarkedInUseSaysSo) {
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.name);
    freshHome();
    KitLogWriter writer(k.kind, {}, steppingClock());
    lockseam::refuseNextLock(ENOLCK);
    startAndLog(writer, k.kind, "logs on");
    const std::string path = heldFile(k.kind);
    ASSERT_NE(path, "");
    writer.stop();
    const std::vector<std::string> written = lines(path);
    ASSERT_GE(written.size(), 3u);
    EXPECT_TRUE(std::regex_match(
        written[0], std::regex(stampPattern(k.kind) +
                               "\t\\[WARN\\]\t\\[\\d+\\]\t    Logger +KitLogWriter\\.cpp:\\d+ -             FB::Log::log"
                               " - The log file could not be marked as in use \\(No locks available\\); the log "
                               "clean-up may delete it")))
        << written[0];
    EXPECT_EQ(written[1].rfind("Logging started for process with pid = ", 0), 0u) << written[1];
    EXPECT_NE(written[2].find(" - logs on"), std::string::npos) << written[2];
  }
}

// Fails if a flood of lines (a page's huge "onload" name, 1,000 selectDesktop calls with a long
// name) grows the file past the size limit, if the line that says so is not the last before the
// closing line, if a line after it (FBLog's "Stopping the logging" included) still reaches the
// file, if the stop's closing line is lost in the full file, or if the next file does not start
// afresh.
TEST_F(KitLogWriterTest, FileStopsAtTheSizeLimitWithALastLine) {
  constexpr uint64_t kLimit = 64 * 1024;
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.name);
    freshHome();
    KitLogWriter writer(k.kind, {}, steppingClock(), kLimit);
    writer.start();
    const std::string first = heldFile(k.kind);
    ASSERT_NE(first, "");
    for (int i = 0; i < 400; ++i) writer.log("info", "c", std::string(1000, 'x'), "f.cpp", i, "f");
    writer.stop();
    const std::vector<std::string> all = lines(first);
    ASSERT_GT(all.size(), 3u);
    EXPECT_LE(std::filesystem::file_size(first), kLimit);
    EXPECT_GT(std::filesystem::file_size(first), kLimit - 2048);
    EXPECT_TRUE(std::regex_match(
        all[all.size() - 2],
        std::regex(stampPattern(k.kind) +
                   "\t\\[WARN\\]\t\\[\\d+\\]\t    Logger +KitLogWriter\\.cpp:\\d+ -             FB::Log::log"
                   " - Log file size limit of 65536 bytes reached, later lines are dropped")))
        << all[all.size() - 2];
    EXPECT_TRUE(std::regex_match(all.back(), std::regex(stampPattern(k.kind) + kClosingLine))) << all.back();
    for (std::size_t i = 1; i + 2 < all.size(); ++i) {
      EXPECT_NE(all[i].find(" - " + std::string(1000, 'x')), std::string::npos);
    }

    startAndLog(writer, k.kind, "after the stop");
    const std::string nextPath = heldFile(k.kind);
    ASSERT_NE(nextPath, "");
    EXPECT_NE(nextPath, first);
    const std::vector<std::string> next = lines(nextPath);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_NE(next[1].find(" - after the stop"), std::string::npos);
    writer.stop();
  }
}

// Fails if lines written by several threads at once tear or interleave.
TEST_F(KitLogWriterTest, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 6;
  constexpr int kLines = 300;
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.name);
    freshHome();
    KitLogWriter writer(k.kind);
    writer.start();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&writer, t] {
        const std::string message(200, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) writer.log("trace", "thread" + std::to_string(t), message, "t.cpp", i, "worker");
      });
    }
    for (auto& thread : threads) thread.join();
    const std::string path = heldFile(k.kind);
    writer.stop();
    const std::vector<std::string> all = lines(path);
    // The pid line, the lines, and the stop's one or two lines.
    ASSERT_EQ(all.size(), 1u + kThreads * kLines + (k.kind.opensAtFirstLine ? 2 : 1));
    const std::regex whole(stampPattern(k.kind) +
                           R"(\t\[TRACE\]\t\[\d+\]\t   thread(\d) +t\.cpp:\d+ -                   worker - ([a-f])\2{199})");
    for (std::size_t i = 1; i <= kThreads * kLines; ++i) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(all[i], match, whole)) << all[i];
      EXPECT_EQ(match[2].str()[0], 'a' + std::stoi(match[1].str()));
    }
  }
}

// Fails if a line logged on a thread that is itself in the middle of a line (here the line's
// clock logs) waits for a lock that its own thread holds, and so hangs, instead of being written.
TEST_F(KitLogWriterTest, ALineFromInsideALineIsWritten) {
  const pt::ptime time = pt::time_from_string("2015-03-05 14:03:07.000042");
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.name);
    freshHome();
    KitLogWriter* writerOfClock = nullptr;
    bool logInside = false;
    KitLogWriter writer(k.kind, {}, [&] {
      if (std::exchange(logInside, false)) writerOfClock->log("error", "c", "from inside", "f.cpp", 2, "f");
      return time;
    });
    writerOfClock = &writer;
    startAndLog(writer, k.kind, "before");
    logInside = true;
    writer.log("info", "c", "outer", "f.cpp", 1, "f");
    const std::vector<std::string> written = lines(heldFile(k.kind));
    writer.stop();
    ASSERT_EQ(written.size(), 4u);
    EXPECT_NE(written[2].find("[ERROR]"), std::string::npos) << written[2];
    EXPECT_EQ(written[2].substr(written[2].size() - 14), " - from inside");
    EXPECT_EQ(written[3].substr(written[3].size() - 8), " - outer");
  }
}

}  // namespace

namespace {
// Caps the size of every file this process writes at `bytes` (RLIMIT_FSIZE) while it lives: a
// write that would pass it is taken in part, later ones are refused, as a full disk does.
class FileSizeCap {
 public:
  explicit FileSizeCap(uint64_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &mBefore);
    mSignal = std::signal(SIGXFSZ, SIG_IGN);  // the write's error, not a signal, tells the writer
    rlimit cap = mBefore;
    cap.rlim_cur = bytes;
    mSet = ::setrlimit(RLIMIT_FSIZE, &cap) == 0;
  }
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &mBefore);
    std::signal(SIGXFSZ, mSignal);
  }
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;
  bool set() const { return mSet; }

 private:
  rlimit mBefore{};
  void (*mSignal)(int) = SIG_DFL;
  bool mSet = false;
};
}  // namespace

// Fails if a line that the disk takes only in part (here a cap on the file's size, as a full disk
// does) leaves a cut line behind in either kind of file, if the lines refused go uncounted, or if
// the log does not go on once there is room again: every line must be whole.
TEST_F(KitLogWriterTest, ALineTheDiskTakesInPartLeavesNoCutLine) {
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.name);
    freshHome();
    KitLogWriter writer(k.kind);
    startAndLog(writer, k.kind, "before the disk is full");
    const std::string path = heldFile(k.kind);
    ASSERT_NE(path, "");
    const std::string padding(300, 'd');
    std::vector<std::string> messages = {"before the disk is full"};
    {
      // Room for part of the first line only.
      FileSizeCap cap(std::filesystem::file_size(path) + 100);
      ASSERT_TRUE(cap.set());
      for (int i = 0; i < 5; ++i) {
        messages.push_back("while full " + std::to_string(i) + " " + padding);
        writer.log("info", "c", messages.back(), "f.cpp", 1, "f");
      }
    }
    messages.push_back("room again");
    writer.log("info", "c", messages.back(), "f.cpp", 1, "f");
    const std::vector<std::string> written = lines(path);
    ASSERT_GE(written.size(), 4u);
    const std::regex line("^" + stampPattern(k.kind) +
                          R"(\t\[(INFO|WARN)\]\t\[\d+\]\t +(c|Logger) +\S+:\d+ - +\S+ - (.*)$)");
    int droppedNoticeLines = 0;
    for (std::size_t i = 1; i < written.size(); ++i) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(written[i], m, line)) << "not a whole line: " << written[i];
      if (m[2] == "Logger") {
        EXPECT_EQ(m[3], "5 log lines were dropped because the log file could not be written");
        ++droppedNoticeLines;
      } else {
        EXPECT_NE(std::find(messages.begin(), messages.end(), m[3].str()), messages.end())
            << "not a whole line: " << written[i];
      }
    }
    EXPECT_EQ(droppedNoticeLines, 1);
    EXPECT_NE(written.back().find("room again"), std::string::npos);
  }
}

// Fails if a stop closes the file, or gives up closing it, without waiting for a line another
// thread has under way: the line is then lost, or the file left open without its closing line.
// The line is held inside its write while the stop waits, for longer than a loaded machine may
// take to let it go. The content-sharing kind's stop goes straight to the close; the audio-video
// kind's "Stopping the logging" line would first wait for the held line's lock, on the same path.
TEST_F(KitLogWriterTest, AStopWaitsForALineUnderWay) {
  const Kind kind = KitLogWriter::kWQF;
  KitLogWriter writer(kind, {}, KitLogWriter::localNow, TLLogger::kMaxLogFileBytes, std::chrono::minutes(1));
  writer.start();
  const std::string path = heldFile(kind);
  ASSERT_NE(path, "");
  writeseam::holdWriteOf("under way");
  std::thread line([&] { writer.log("info", "c", "under way", "f.cpp", 1, "f"); });
  while (!writeseam::writeIsHeld()) std::this_thread::yield();
  std::atomic<pid_t> stopperTid{0};
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    stopperTid = logscene::currentTid();
    writer.stop();
    stopped = true;
  });
  while (stopperTid.load() == 0) std::this_thread::yield();
  // Stopping, waiting for the line.
  while (!stopped.load() && !logscene::asleep(stopperTid.load())) std::this_thread::yield();
  writeseam::releaseHeldWrite();
  line.join();
  stopper.join();
  EXPECT_TRUE(heldFiles(kind).empty());
  const std::vector<std::string> written = lines(path);
  ASSERT_EQ(written.size(), 3u);
  EXPECT_NE(written[1].find(" - under way"), std::string::npos) << written[1];
  EXPECT_TRUE(std::regex_match(written[2], std::regex(stampPattern(kind) + kClosingLine))) << written[2];
}

namespace {
// The time stamp that starts `line` (in either kind's form); not_a_date_time when there is none.
pt::ptime stampOf(const std::string& line) {
  static const std::regex stamp(R"(^\[?(\d{4})-(\w{3})-(\d{2})_(\d{2}),(\d{2}),(\d{2})\.(\d{6}))");
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::smatch m;
  if (!std::regex_search(line, m, stamp)) return pt::not_a_date_time;
  const auto month = std::find(std::begin(kMonths), std::end(kMonths), m[2].str()) - std::begin(kMonths) + 1;
  const boost::gregorian::date day(static_cast<unsigned short>(std::stoi(m[1])), static_cast<unsigned short>(month),
                                   static_cast<unsigned short>(std::stoi(m[3])));
  return pt::ptime(day, pt::hours(std::stoi(m[4])) + pt::minutes(std::stoi(m[5])) + pt::seconds(std::stoi(m[6])) +
                            pt::microseconds(std::stoi(m[7])));
}
}  // namespace

// Fails if the crash lines' clock keeps the offset from UTC that the writer found at its start:
// after a change of summer time the crash lines are an hour off (here, with a change of zone,
// eight and a half hours). A crash line after an ordinary line written in a later second than the
// change shows the local time that line shows.
TEST_F(KitLogWriterTest, CrashLinesFollowAChangeOfTheZonesOffset) {
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.name);
    freshHome();
    TimeZoneScope zone("<+0530>-5:30");
    KitLogWriter writer(k.kind);
    startAndLog(writer, k.kind, "before the change");
    zone.set("<-0300>3");
    // The zone is asked again once a second: the next line comes in a later one.
    const std::time_t changed = std::time(nullptr);
    while (std::time(nullptr) == changed) std::this_thread::yield();
    writer.log("info", "c", "after the change", "f.cpp", 1, "f");
    tl::platform::LogFile::crashLinesBegin();
    writer.log("warn", "c", "crash line", "f.cpp", 2, "f");
    tl::platform::LogFile::crashLinesEnd();
    const std::vector<std::string> written = lines(heldFile(k.kind));
    writer.stop();
    ASSERT_GE(written.size(), 4u);
    const pt::ptime after = stampOf(written[written.size() - 2]);
    const pt::ptime crash = stampOf(written.back());
    ASSERT_NE(written[written.size() - 2].find(" - after the change"), std::string::npos);
    ASSERT_NE(written.back().find(" - crash line"), std::string::npos);
    EXPECT_LE(after, crash) << written[written.size() - 2] << "\n" << written.back();
    EXPECT_LT(crash - after, pt::minutes(1)) << written[written.size() - 2] << "\n" << written.back();
  }
}
