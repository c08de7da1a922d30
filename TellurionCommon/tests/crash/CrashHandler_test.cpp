#include "TestEnvironment.h"
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

namespace fs = boost::filesystem;

// Runs the crash helper with its own per-user folder; returns its wait status.
int runHelper(const std::string& dumpFolder, const std::string& mode) {
  tl::platform::ChildProcess::Options options;
  options.argv = {CRASH_HELPER_PATH, dumpFolder + "/Vantreo/", mode};
  options.extraEnvironment = tltest::crashTestEnvironment();
  options.extraEnvironment.push_back("XDG_DATA_HOME=" + dumpFolder);
  options.extraEnvironment.push_back("XDG_RUNTIME_DIR=" + dumpFolder);
  int error = 0;
  std::optional<tl::platform::ChildProcess> helper = tl::platform::ChildProcess::start(options, error);
  if (!helper) return -1;
  return helper->wait().waitStatus;
}

std::vector<std::string> dumps(const std::string& folder) {
  std::vector<std::string> found;
  for (fs::directory_iterator it(folder), end; it != end; ++it) {
    if (it->path().extension() == ".dmp") found.push_back(tltest::readFile(it->path().string()));
  }
  return found;
}

// Fails if a crash leaves no dump with its signal and stack, if the crash is swallowed instead
// of ending the process by its signal, if the terminate hook does not lead to a dump, or if the
// log file does not end exactly after its last line (the callbacks' lines included); "shared"
// fails if the plug-ins' shared handler is not one handler for all holders, stays installed after
// its last holder is gone, or does not dump into the folder it was given.
TEST(CrashHandlerTest, WritesDumpAndEndsByTheSignal) {
  struct Case {
    const char* mode;
    int signal;
    const char* logText;
    bool filtered;  // the plug-ins install no filter
  };
  const std::vector<Case> cases = {
      {"segv", SIGSEGV, "Dump succeeded? true", true},
      {"abort", SIGABRT, "Dump succeeded? true", true},
      {"terminate", SIGABRT, "Pure call made...the application will crash!!!", true},
      {"shared", SIGSEGV, "Dump succeeded? true", false},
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
