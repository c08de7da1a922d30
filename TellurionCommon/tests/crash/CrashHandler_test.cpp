#include "TestEnvironment.h"
#include "ChildProcess.h"

#include "FloodLines.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = boost::filesystem;

// Longer than any crash handling takes (the watchdog's seconds at most, on a busy machine): a helper
// still running then waits for something that never comes.
constexpr std::chrono::seconds kHangBound{60};

// Runs the crash helper with its own per-user folder; returns its wait status. A helper still
// running after kHangBound is killed (SIGKILL).
int runHelper(const std::string& dumpFolder, const std::string& mode, const std::vector<std::string>& environment = {}) {
  tl::platform::ChildProcess::Options options;
  options.argv = {CRASH_HELPER_PATH, dumpFolder + "/Vantreo/", mode};
  options.extraEnvironment = tltest::crashTestEnvironment();
  options.extraEnvironment.insert(options.extraEnvironment.end(), environment.begin(), environment.end());
  options.extraEnvironment.push_back("XDG_DATA_HOME=" + dumpFolder);
  options.extraEnvironment.push_back("XDG_RUNTIME_DIR=" + dumpFolder);
  int error = 0;
  std::optional<tl::platform::ChildProcess> helper = tl::platform::ChildProcess::start(options, error);
  if (!helper) return -1;
  if (std::optional<tl::platform::ChildProcess::Outcome> ended = helper->waitFor(kHangBound)) return ended->waitStatus;
  ::kill(helper->pid(), SIGKILL);
  return helper->wait().waitStatus;
}

std::vector<std::string> dumpNames(const std::string& folder) {
  std::vector<std::string> found;
  for (fs::directory_iterator it(folder), end; it != end; ++it) {
    if (it->path().extension() == ".dmp") found.push_back(it->path().filename().string());
  }
  return found;
}

std::vector<std::string> dumps(const std::string& folder) {
  std::vector<std::string> found;
  for (fs::directory_iterator it(folder), end; it != end; ++it) {
    if (it->path().extension() == ".dmp") found.push_back(tltest::readFile(it->path().string()));
  }
  return found;
}

// Fails if a crash leaves no dump with its signal and stack (or a fault that comes back when
// the handler returns leaves a second one), if the crash is swallowed instead
// of ending the process by its signal (a crash signal the program ignored included: the handler
// passing the signal on as ignored lets a raised one pass unnoticed), if the terminate hook does
// not lead to a dump, or if the
// log file does not end exactly after its last line (the callbacks' lines included); "shared"
// fails if the plug-ins' shared handler is not one handler for all holders, stays installed after
// its last holder is gone, or does not dump into the folder it was given; "overflow" and "pool
// overflow" fail if a thread the project starts has no signal stack of its own, so that the
// handler cannot run when that thread's stack is used up (the kernel then ends the process with
// no dump and no line); "resethand" fails if the program's handler that asked to run once
// (SA_RESETHAND) runs again when its unresolved fault comes back. The first dump of a process in
// a second is named without a number.
TEST(CrashHandlerTest, WritesDumpAndEndsByTheSignal) {
  struct Case {
    const char* mode;
    int signal;
    const char* logText;
    bool filtered;  // the plug-ins install no filter
  };
  const std::vector<Case> cases = {
      {"segv", SIGSEGV, "Dump succeeded? true", true},
      {"fault", SIGSEGV, "Dump succeeded? true", true},  // comes back when the handler returns
      {"abort", SIGABRT, "Dump succeeded? true", true},
      {"terminate", SIGABRT, "Pure call made...the application will crash!!!", true},
      {"shared", SIGSEGV, "Dump succeeded? true", false},
      {"ignored", SIGSEGV, "Dump succeeded? true", true},
      {"overflow", SIGSEGV, "Dump succeeded? true", true},
      {"pool overflow", SIGSEGV, "Dump succeeded? true", true},
      {"main overflow", SIGSEGV, "Dump succeeded? true", true},
      {"resethand", SIGSEGV, "Dump succeeded? true", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::string home = tltest::makeTempDir("crash");
    fs::create_directories(home + "/Vantreo");
    int status = runHelper(home, c.mode);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    auto found = dumps(home + "/Vantreo");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(std::regex_match(dumpNames(home + "/Vantreo")[0], std::regex(R"(crash_helper-\d+-\d+\.dmp)")))
        << dumpNames(home + "/Vantreo")[0];
    EXPECT_EQ(found[0].rfind("signal: " + std::to_string(c.signal) + "\n", 0), 0u);
    std::size_t frames = found[0].find("frames:\n0x");
    EXPECT_NE(frames, std::string::npos);
    EXPECT_NE(found[0].find("maps:\n", frames), std::string::npos);
    std::string logs;
    for (fs::directory_iterator it(home + "/Vantreo"), end; it != end; ++it) {
      if (it->path().extension() == ".log") logs += tltest::readFile(it->path().string());
    }
    EXPECT_NE(logs.find(c.logText), std::string::npos);
    EXPECT_EQ(logs.find('\0'), std::string::npos) << "the log runs on after its last line";
    ASSERT_GE(logs.size(), 2u);
    EXPECT_EQ(logs.back(), '\n');
    EXPECT_NE(logs.substr(logs.rfind('\n', logs.size() - 2) + 1).find("\tDump succeeded? "), std::string::npos)
        << "the last line is not the dump callback's";
    EXPECT_EQ(logs.find("Inside filter call back") != std::string::npos, c.filtered);
    fs::remove_all(home);
  }
}

// The first line of `log` that is not whole (a flood line whose message differs from the one its
// thread logged, a piece joined to another line, a line of nobody), "" when there is none; the
// handler's two lines are counted into `filterLines` and `dumpLines`. The file's very end may hold
// a piece without its newline: the process's death may cut a write under way.
std::string firstBrokenLine(const std::string& log, int& filterLines, int& dumpLines) {
  static const std::regex line(
      R"(\d{4}-\w{3}-\d{2} [\d:.]+ \[ *\d+\] \[ ?(INFO|WARN|ERROR)\] \[ *(\w+)\]\t(\[[^\]\t]+\]\t)?(.*))");
  std::istringstream in(log.substr(0, log.rfind('\n') + 1));
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) return "no line head: " + text.substr(0, 100);
    const std::string category = m[2];
    const std::string message = m[4];
    if (category == "flood") {
      int thread = -1;
      int number = -1;
      if (std::sscanf(message.c_str(), "t%d#%d", &thread, &number) != 2 ||
          message != tltest::floodMessage(thread, number)) {
        return "not the line its thread logged: " + text.substr(0, 100) + " ... " +
               text.substr(text.size() > 100 ? text.size() - 100 : 0);
      }
    } else if (category == "coredump") {
      if (message != "Inside filter call back, reverting the control back to breakpad to create crash dump") {
        return "cut: " + text;
      }
      ++filterLines;
    } else if (category == "breakpad") {
      if (message.rfind("Dump succeeded? true, location: ", 0) != 0 || message.find(", dump id: crash_helper-") == std::string::npos) {
        return "cut: " + text;
      }
      ++dumpLines;
    } else if (category != "logger" && category != "helper") {
      return "a line of nobody: " + text.substr(0, 100);
    }
  }
  return {};
}

std::string logsIn(const std::string& folder) {
  std::string logs;
  for (fs::directory_iterator it(folder), end; it != end; ++it) {
    if (it->path().extension() == ".log") logs += tltest::readFile(it->path().string());
  }
  return logs;
}

// The logs in `folder` hold nothing but whole lines, among them each crash line once.
void expectTheCrashLinesWholeOnce(const std::string& folder) {
  int filterLines = 0;
  int dumpLines = 0;
  EXPECT_EQ(firstBrokenLine(logsIn(folder), filterLines, dumpLines), "");
  EXPECT_EQ(filterLines, 1);
  EXPECT_EQ(dumpLines, 1);
}

// Runs the crash helper's `mode` `runs` times; in each, its crash ends it by SIGSEGV and leaves
// one whole dump and the crash lines whole, once each, among whole lines.
void expectWholeCrashesInAFlood(const char* mode, int runs) {
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const tltest::TempFolder home("crashflood");
    fs::create_directories(home.path() + "/Vantreo");
    const int status = runHelper(home.path(), mode);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    expectTheCrashLinesWholeOnce(home.path() + "/Vantreo");
    const auto found = dumps(home.path() + "/Vantreo");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].rfind("signal: 11\n", 0), 0u);
    EXPECT_NE(found[0].find("\nmaps:\n"), std::string::npos);
  }
}

// Fails if the crash handler's lines are lost, cut or joined to a piece of another line when the
// crash signal lands on one of several threads that flood the log: inside the write of a line,
// with the file's lock held or with the room used up; or if any other line is left joined to a
// piece of another. At a crash these lines are the only record. The crash lands at another moment
// in each run.
TEST(CrashHandlerTest, TheHandlersLinesAreWholeInAFloodedLog) { expectWholeCrashesInAFlood("flood", 10); }

// Fails if a second thread's crash (SIGABRT) while the first one is handled ends the process
// inside the first handler (its lines or dump lost, the process ended by the second signal), or
// writes a second dump; the threads flood the log meanwhile. The second crash comes inside the
// first one's callbacks every time.
TEST(CrashHandlerTest, ASecondThreadsCrashWaitsForTheFirstOnesHandling) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "ThreadSanitizer delivers a signal to a thread on its own schedule and with its own mask, so the "
                  "helper cannot tell when the second crash waits in the handler";
#endif
  expectWholeCrashesInAFlood("flood2", 5);
}

// Fails if the crash lines, the logger's and a plug-in kit log's, wait for a lock that the
// crashed thread holds, so that the watchdog ends the process without them: the time zone's (a
// crash inside localtime()) or the heap's (a crash inside the allocator); a line named by its
// caller (TL_LOG_AS) among them too, which must keep its name and the tab after it. The heap's
// case holds glibc's lock; the sanitizers' allocators
// have locks of their own, which it does not hold, so there it checks nothing more than a crash.
TEST(CrashHandlerTest, TheCrashLinesTakeNoLockOfTheCrashedThread) {
  // Every allocation then needs the one arena's lock.
  const std::string oneArena = "GLIBC_TUNABLES=glibc.malloc.tcache_count=0:glibc.malloc.arena_max=1";
  struct Case {
    const char* name;
    const char* mode;
    std::vector<std::string> environment;
    bool kitLog;  // the callbacks log into a plug-in kit's log too
  };
  const std::vector<Case> cases = {
      {"localtime", "localtime", {}, false},
      {"malloc", "malloc", {oneArena}, false},
      {"localtime, kit log", "localtime", {}, true},
      {"malloc, kit log", "malloc", {oneArena}, true},
  };
  const std::regex asLine(R"(\[ INFO\] \[  helper\]\t\[crash_helper\.cpp:\d+ - CrashProbe::asLine\]\tas-line in crash lines\n)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tltest::TempFolder home("crashlock");
    fs::create_directories(home.path() + "/Vantreo");
    const std::string kitFolder = home.path() + "/kit/";
    std::vector<std::string> environment = c.environment;
    if (c.kitLog) environment.push_back("CRASH_HELPER_KIT_LOG=" + kitFolder);
    const int status = runHelper(home.path(), c.mode, environment);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    expectTheCrashLinesWholeOnce(home.path() + "/Vantreo");
    const std::string logs = logsIn(home.path() + "/Vantreo");
    EXPECT_TRUE(std::regex_search(logs, asLine)) << logs;
    if (c.kitLog) {
      const std::string kit = logsIn(kitFolder);
      for (const char* line : {"kit line of the filter callback", "kit line of the dump callback"}) {
        const std::string ending = std::string(" - ") + line + "\n";
        const std::size_t at = kit.find(ending);
        EXPECT_NE(at, std::string::npos) << line << "\n" << kit;
        EXPECT_EQ(kit.find(ending, at + 1), std::string::npos) << line << "\n" << kit;
      }
    }
  }
}

// Fails if a crash inside the filter callback waits for the handler (the watchdog then ends the
// process by the first signal, after seconds) instead of being passed on at once; if a filter
// that never returns keeps the process alive, or the watchdog ends it by its alarm instead of the
// crash's own signal, or later than kLongestHandling (the watchdog's time is read from the timer
// it armed: a watchdog of a minute leaves a crashed program on the screen for that long); or if
// the dump is written before the filter is asked, or against its false answer. No dump follows a
// filter that did not answer true, and no dump callback. A crash inside the handling goes to the
// action before ours: the program's own handler ("reentrant own", which ends the process by
// SIGUSR2), else the default action, which ends the process at once by a signal that was sent
// ("reentrant bus": the handling must not go on to a dump after a raised SIGBUS).
TEST(CrashHandlerTest, TheFilterComesBeforeTheDumpAndItsCrashOrHangEndsTheProcess) {
  constexpr long kLongestHandlingSeconds = 10;
  struct Case {
    const char* mode;
    int signal;
  };
  const std::vector<Case> cases = {
      {"reentrant", SIGABRT},  // the filter callback aborts
      {"stuck", SIGSEGV},      // the filter callback never returns
      {"refused", SIGSEGV},    // the filter callback answers false
      {"reentrant own", SIGUSR2},
      {"reentrant bus", SIGBUS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const bool stuck = std::string(c.mode) == "stuck";
#ifdef __SANITIZE_THREAD__
    // ThreadSanitizer holds back a signal sent while a handler runs (the watchdog's alarm, a
    // raised SIGBUS, the program's own handler's SIGUSR2) until that handler returns, so what
    // these rows check is its order, not ours.
    if (stuck || std::string(c.mode).rfind("reentrant ", 0) == 0) continue;
#endif
    const tltest::TempFolder home("crashinside");
    fs::create_directories(home.path() + "/Vantreo");
    const int status = runHelper(home.path(), c.mode);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    const std::string logs = logsIn(home.path() + "/Vantreo");
    EXPECT_NE(logs.find("\tInside filter call back"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("Dump succeeded?"), std::string::npos) << logs;
    EXPECT_TRUE(dumps(home.path() + "/Vantreo").empty());
    if (stuck) {
      std::smatch armed;
      ASSERT_TRUE(std::regex_search(logs, armed, std::regex("\twatchdog in (\\d+) s\n"))) << logs;
      EXPECT_GE(std::stol(armed[1]), 1);
      EXPECT_LE(std::stol(armed[1]), kLongestHandlingSeconds);
    }
  }
}

// Fails if a fault resolved while it is handled leaves the handler claimed, the signal at its
// default action or the watchdog armed: the fault resolved by the program's own handler
// (installed before ours, it maps the faulting guard page), or by the page mapped meanwhile with
// no handler of the program's, so that the instruction succeeds when the handler returns. The
// program must go on logging, with the crash lines before its later lines, keep its own timer
// (exit 6 when the watchdog's took its place, which would also end it seconds later), and have
// its next crash handled whole: a later crash of another thread, by the same signal, gets its
// lines and ends the process by its signal (with the handler claimed it waits for ever, and is
// killed at the bound; at the default action it ends without its lines). The program's own
// handler must get the fault with its address, and the program end normally, "Logger closed"
// last, finding errno as it left it before the fault though a callback's call failed (exit 9). A
// fault of the same thread and signal at another address is a new crash, handled whole ("resolved
// elsewhere"), not the first one come back.
TEST(CrashHandlerTest, AResolvedFaultLeavesTheHandlerReadyForTheNextCrash) {
  struct Case {
    const char* mode;
    bool exits;  // else a later crash ends it by SIGSEGV
  };
  const std::vector<Case> cases = {
      {"resolved", true},
      {"remapped", false},
      {"resolved elsewhere", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const tltest::TempFolder home("crashresolved");
    fs::create_directories(home.path() + "/Vantreo");
    const int status = runHelper(home.path(), c.mode);
    const std::string logs = logsIn(home.path() + "/Vantreo");
    const std::size_t dumpLine = logs.find("\tDump succeeded? true");
    const std::size_t after = logs.find("\tafter the fault 1\n");
    EXPECT_NE(dumpLine, std::string::npos) << logs;
    ASSERT_NE(after, std::string::npos) << logs;
    EXPECT_LT(dumpLine, after);
    if (c.exits) {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 0);
      const std::string closing = "] [ INFO] [  logger]\tLogger closed\n";
      ASSERT_GE(logs.size(), closing.size());
      EXPECT_EQ(logs.substr(logs.size() - closing.size()), closing);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), SIGSEGV);
      EXPECT_NE(logs.find("\tInside filter call back", after), std::string::npos) << logs;
      EXPECT_NE(logs.find("\tDump succeeded? true", after), std::string::npos) << logs;
    }
  }
}

// A tmpfs of `bytes` mounted at `path` in a mount namespace of the calling thread's own (the
// programs it starts share it): nothing outside sees it, and it goes with the thread.
bool mountPrivateTmpfs(const std::string& path, uint64_t bytes) {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
}

// The crash lines of a dump that could not be written whole: the process ended by the crash's
// SIGSEGV, both lines logged, the dump callback told of the failure.
void expectAFailedDumpReported(int status, const std::string& logs) {
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  // The end of the log, where the crash lines belong.
  const std::string end = logs.substr(logs.size() > 2000 ? logs.size() - 2000 : 0);
  EXPECT_NE(logs.find("\tInside filter call back"), std::string::npos) << end;
  EXPECT_NE(logs.find("\tDump succeeded? false, location: "), std::string::npos) << end;
}

// Fails if the dump callback hears that a dump succeeded when its writes failed (a full disk
// takes the file but none of its bytes), or if the crash lines get no room on that disk: alone, or
// while other threads log at the crash (their room check then reads the file's size with a crash
// line counted and not yet written, and must not take the gap for a cut from outside that gives
// the reserve away). Each count of logging threads runs several times: the crash lands at another
// moment of their lines each time.
TEST(CrashHandlerTest, ADumpThatAFullDiskRefusedIsReportedSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  struct Case {
    int loggingThreads;
    int runs;
  };
  const Case cases[] = {{0, 1}, {1, 10}, {2, 10}, {4, 10}};
  for (const Case& c : cases) {
    for (int run = 0; run < c.runs; ++run) {
      SCOPED_TRACE(std::to_string(c.loggingThreads) + " logging threads, run " + std::to_string(run));
      const tltest::TempFolder home("crashfull");
      fs::create_directories(home.path() + "/Vantreo");
      bool mounted = false;
      int status = -1;
      std::string logs;
      std::thread scenario([&] {
        mounted = mountPrivateTmpfs(home.path() + "/Vantreo", 1 << 20);
        if (!mounted) return;
        status = runHelper(home.path(), "fulldisk", {"CRASH_HELPER_LOGGING_THREADS=" + std::to_string(c.loggingThreads)});
        logs = logsIn(home.path() + "/Vantreo");
        ::umount2((home.path() + "/Vantreo").c_str(), MNT_DETACH);
      });
      scenario.join();
      if (!mounted) GTEST_SKIP() << "no tmpfs could be mounted here";
      expectAFailedDumpReported(status, logs);
    }
  }
}

// Fails if the dump runs into the process's file size limit (4 KiB here, far below a dump's
// memory map): a program that keeps SIGXFSZ's default action (a browser, for a plug-in) then
// dies by SIGXFSZ in the middle of the dump, before either crash line, instead of by its crash;
// or if a dump cut at the limit is reported as succeeded.
TEST(CrashHandlerTest, ADumpStopsAByteShortOfTheFileSizeLimit) {
  const tltest::TempFolder home("crashfsize");
  fs::create_directories(home.path() + "/Vantreo");
  const int status = runHelper(home.path(), "fsize");
  expectAFailedDumpReported(status, logsIn(home.path() + "/Vantreo"));
  for (fs::directory_iterator it(home.path() + "/Vantreo"), end; it != end; ++it) {
    if (it->path().extension() == ".dmp") {
      EXPECT_LT(fs::file_size(it->path()), 4096u);
    }
  }
}

// Fails if a dump is written into a file that was there already (an earlier dump of the same
// process and second, whose bytes it would write over), or if the dump callback names another
// file than the one written: files of the names that this second's and the next two seconds'
// first dumps take are there before the crash, and stay as they were; the dump is "-2".
TEST(CrashHandlerTest, ADumpNeverWritesOverAnEarlierOne) {
  const tltest::TempFolder home("crashtaken");
  const std::string folder = home.path() + "/Vantreo";
  fs::create_directories(folder);
  const int status = runHelper(home.path(), "taken");
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  int earlier = 0;
  std::string written;
  for (const std::string& name : dumpNames(folder)) {
    const std::string text = tltest::readFile(folder + "/" + name);
    if (text == "earlier dump\n") {
      ++earlier;
    } else {
      EXPECT_EQ(written, "") << "a second dump: " << name;
      written = name;
      EXPECT_EQ(text.rfind("signal: 11\n", 0), 0u) << name;
    }
  }
  EXPECT_EQ(earlier, 3);
  std::smatch id;
  ASSERT_TRUE(std::regex_match(written, id, std::regex(R"((crash_helper-\d+-\d+-2)\.dmp)"))) << written;
  EXPECT_NE(logsIn(folder).find(", dump id: " + id[1].str()), std::string::npos) << logsIn(folder);
}

// Fails if merely installing and removing the handler leaves a dump or disturbs a normal exit.
TEST(CrashHandlerTest, NoCrashNoDump) {
  std::string home = tltest::makeTempDir("crash");
  fs::create_directories(home + "/Vantreo");
  int status = runHelper(home, "none");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(dumps(home + "/Vantreo").empty());
  fs::remove_all(home);
}

}  // namespace
