// The demo driver's command line, run as the real program with a stand-in host that only leaves
// a mark when it is started.
#include "TempFolder.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Fails if --help, an unknown option (with a value or without) or an option without its value
// starts a host (a whole demo call, listening on the media port) instead of printing the usage,
// if the usage goes to the wrong stream, or if the exit status does not tell help (0) from a
// usage error (2).
TEST(DemoCallOptions, HelpAndUnknownOptionsPrintTheUsageAndStartNoCall) {
  const tltest::TempFolder folder("demo-options");
  const std::string mark = folder.path() + "/host-started";
  const std::string host = folder.path() + "/host";
  std::ofstream(host) << "#!/bin/sh\ntouch '" << mark << "'\n";
  fs::permissions(host, fs::perms::owner_all);

  struct Case {
    const char* name;
    std::vector<std::string> options;
    int exitStatus;
    int usageFd;  // the stream that carries the usage
  };
  const std::vector<Case> cases = {
      {"help", {"--help"}, 0, 1},
      {"help after other options", {"--address", "a@b.test", "--seconds", "1", "--help"}, 0, 1},
      {"unknown option", {"--bogus"}, 2, 2},
      {"unknown option after a known one", {"--seconds", "1", "-x"}, 2, 2},
      {"misspelt option with its value", {"--adress", "a@b.test"}, 2, 2},
      {"option without its value", {"--seconds"}, 2, 2},
      {"a value where an option belongs", {"a@b.test"}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {DEMO_CALL_PATH, "--host", host};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const tltest::ProgramResult usage = tltest::runProgram(argv, folder.path(), c.usageFd);
    const tltest::ProgramResult other = tltest::runProgram(argv, folder.path(), 3 - c.usageFd);
    EXPECT_EQ(usage.exitStatus, c.exitStatus);
    EXPECT_EQ(usage.captured.rfind("usage: ", 0), 0u) << usage.captured;
    EXPECT_NE(usage.captured.find("--address <callee>"), std::string::npos) << usage.captured;
    EXPECT_EQ(other.captured, "");
    EXPECT_FALSE(fs::exists(mark));
  }
}

}  // namespace
