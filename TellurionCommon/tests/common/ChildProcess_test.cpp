#include "ChildProcess.h"
#include "TestEnvironment.h"
#include "UniqueFd.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
using tl::platform::ChildProcess;
using tl::platform::UniqueFd;
using Kind = ChildProcess::Outcome::Kind;

ChildProcess::Options program(std::vector<std::string> argv) {
  ChildProcess::Options options;
  options.argv = std::move(argv);
  return options;
}

ChildProcess::Options shell(const std::string& script) { return program({"/bin/sh", "-c", script}); }

// Fails if a stream, the working folder or an extra variable does not reach the child as asked,
// or if an inherited variable of the same name wins over the extra one.
TEST(ChildProcessTest, StartsWithTheAskedStreamsFolderAndEnvironment) {
  const std::string folder = tltest::makeTempDir("child");
  ::setenv("TL_CHILD_VALUE", "inherited", 1);
  ChildProcess::Options options = shell("pwd; echo \"$TL_CHILD_VALUE\"; echo err >&2; cat");
  options.workingFolder = folder;
  options.extraEnvironment = {"TL_CHILD_VALUE=extra"};
  options.input = ChildProcess::Stream::null();
  options.output = ChildProcess::Stream::file(folder + "/out.txt");
  options.error = ChildProcess::Stream::file(folder + "/err.txt");
  int error = 0;
  std::optional<ChildProcess> child = ChildProcess::start(options, error);
  ASSERT_TRUE(child) << error;
  const ChildProcess::Outcome outcome = child->wait();
  EXPECT_EQ(Kind::Exited, outcome.kind);
  EXPECT_EQ(0, outcome.exitCode);
  EXPECT_EQ(folder + "\nextra\n", tltest::readFile(folder + "/out.txt"));
  EXPECT_EQ("err\n", tltest::readFile(folder + "/err.txt"));
  ::unsetenv("TL_CHILD_VALUE");
}

// Fails if an exit status, a signal or a program that cannot start is reported as something else.
TEST(ChildProcessTest, ReportsHowTheProgramEnded) {
  struct Case {
    const char* name;
    ChildProcess::Options options;
    bool starts;
    Kind kind;
    int value;  // exit code or signal
  };
  const Case cases[] = {
      {"exit status", shell("exit 7"), true, Kind::Exited, 7},
      {"signal", shell("kill -TERM $$"), true, Kind::Signalled, SIGTERM},
      {"missing program", program({"/nonexistent/program"}), false, Kind::WaitFailed, 0},
      {"name not looked up without searchPath", program({"sh", "-c", "exit 0"}), false, Kind::WaitFailed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int error = 0;
    std::optional<ChildProcess> child = ChildProcess::start(c.options, error);
    ASSERT_EQ(c.starts, child.has_value());
    if (!child) {
      EXPECT_NE(0, error);
      continue;
    }
    const ChildProcess::Outcome outcome = child->wait();
    EXPECT_EQ(c.kind, outcome.kind);
    EXPECT_EQ(c.value, c.kind == Kind::Exited ? outcome.exitCode : outcome.signal);
  }
}

// Fails if waitFor() blocks past its limit, if kill() misses the helpers of a child that leads its
// own group, or if a descriptor handed over as a standard stream is not the child's.
TEST(ChildProcessTest, WaitWithALimitAndKillReachesTheGroup) {
  UniqueFd readEnd, writeEnd;
  ASSERT_TRUE(UniqueFd::makePipe(readEnd, writeEnd));
  // The helper holds the pipe open; the pipe ends only when the whole group is gone.
  ChildProcess::Options options = shell("sleep 60 & wait");
  options.output = ChildProcess::Stream::descriptor(writeEnd.get());
  options.ownProcessGroup = true;
  int error = 0;
  std::optional<ChildProcess> child = ChildProcess::start(options, error);
  ASSERT_TRUE(child) << error;
  writeEnd.reset();
  EXPECT_FALSE(child->waitFor(std::chrono::milliseconds(50)));
  EXPECT_TRUE(child->running());
  child->kill(SIGKILL);
  const std::optional<ChildProcess::Outcome> outcome = child->waitFor(std::chrono::seconds(30));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(Kind::Signalled, outcome->kind);
  EXPECT_FALSE(child->running());
  char byte = 0;
  EXPECT_EQ(0, ::read(readEnd.get(), &byte, 1));  // end of file: the helper is gone too
}

// Fails if the destructor leaves a zombie, or waits for ever on a child it was asked to kill.
TEST(ChildProcessTest, DestructorKillsAndReaps) {
  int pid = -1;
  {
    ChildProcess::Options options = shell("sleep 60");
    options.killOnDestroy = true;
    int error = 0;
    std::optional<ChildProcess> child = ChildProcess::start(options, error);
    ASSERT_TRUE(child) << error;
    pid = child->pid();
  }
  // Reaped: the process id no longer names a process of ours.
  EXPECT_NE(0, ::kill(pid, 0));
}

}  // namespace
