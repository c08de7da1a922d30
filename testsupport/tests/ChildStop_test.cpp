// The one stop for a test's children: SIGTERM until the child ends, SIGKILL past the grace.
#include "ChildStop.h"

#include "ChildProcess.h"
#include "UniqueFd.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace {

using tl::platform::ChildProcess;
using tl::platform::UniqueFd;
using Kind = ChildProcess::Outcome::Kind;

// The first line the child writes on its standard output ("" when it ends first).
std::string firstLine(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Fails if a stop waits for ever on a child that ignores SIGTERM, kills one that would end on a
// later SIGTERM (a program that missed the first, as Xvfb does when it comes between its look at
// its flag and its event wait), signals one that has ended already, or kills without naming the
// child in the test's output.
TEST(ChildStop, EndsEveryChildAndNamesTheOnesItKilled) {
  struct Case {
    const char* name;
    // Writes "ready" once its traps are set; `ended`: it ends by itself at once after that.
    const char* script;
    bool ended;
    Kind kind;
    int exitCodeOrSignal;
    bool namedAsKilled;
  };
  const Case cases[] = {
      {"ends on the first SIGTERM", "echo ready; exec sleep 600", false, Kind::Signalled, SIGTERM, false},
      {"ends on the second SIGTERM only",
       "n=0; trap 'n=$((n + 1)); [ $n -ge 2 ] && exit 7' TERM; echo ready; while :; do sleep 0.05; done", false,
       Kind::Exited, 7, false},
      {"ignores SIGTERM", "trap '' TERM; echo ready; while :; do sleep 0.05; done", false, Kind::Signalled, SIGKILL,
       true},
      {"has ended already", "echo ready; exit 3", true, Kind::Exited, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd fromChild, childOutput;
    ASSERT_TRUE(UniqueFd::makePipe(fromChild, childOutput));
    ChildProcess::Options options;
    options.argv = {"/bin/sh", "-c", c.script};
    options.output = ChildProcess::Stream::descriptor(childOutput.get());
    int error = 0;
    std::optional<ChildProcess> child = ChildProcess::start(options, error);
    ASSERT_TRUE(child) << error;
    childOutput.reset();
    ASSERT_EQ(firstLine(fromChild.get()), "ready");
    if (c.ended) {
      // Until it has ended, left for the stop to reap.
      siginfo_t info{};
      ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child->pid()), &info, WEXITED | WNOWAIT), 0);
    }
    const int pid = child->pid();

    testing::internal::CaptureStderr();
    const ChildProcess::Outcome outcome = tltest::stopChild(*child, "the-stopped-child");
    const std::string output = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(child->running());
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(c.kind == Kind::Exited ? outcome.exitCode : outcome.signal, c.exitCodeOrSignal);
    const std::string naming = "the-stopped-child (pid " + std::to_string(pid) + ")";
    if (c.namedAsKilled) {
      EXPECT_NE(output.find(naming), std::string::npos) << output;
    } else {
      EXPECT_EQ(output, "");
    }
  }
}

}  // namespace
