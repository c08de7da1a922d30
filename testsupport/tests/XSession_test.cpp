#include "OpenboxSession.h"
#include "TempFolder.h"
#include "WaitUntil.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The ids of the calling process's children, separated by spaces.
std::string ownChildren() {
  std::ifstream list("/proc/self/task/" + std::to_string(::getpid()) + "/children");
  std::string ids;
  std::getline(list, ids);
  return ids;
}

// Fails if the X server or the window manager of a test that dies (killed, or ended by Xlib
// without its destructors) keeps the test's output open: the test runner then waits for that
// output to end until its time limit and reports a hang instead of the test's death.
TEST(XSession, ATestThatDiesLeavesItsOutputToTheRunner) {
  // The dying test never removes its window manager's files; this process does.
  const tltest::TempFolder sessionFiles("openbox");
  int output[2];
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  const pid_t test = ::fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    // The dying test, writing where a runner reads.
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(output[1], STDERR_FILENO);
    XvfbServer server(320, 240, {});
    OpenboxSession windowManager(sessionFiles.path());
    // The session's processes, for the runner to end: they outlive the test.
    const std::string started = server.running() && windowManager.running() ? ownChildren() + "\n" : "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, started.data(), started.size());
    ::_exit(0);
  }
  ::close(output[1]);
  std::string text;
  bool ended = false;
  // Past both starts' limits: a sound session ends the output as soon as the test dies.
  for (const auto limit = std::chrono::steady_clock::now() + 2 * tltest::kChildStartLimit + std::chrono::seconds(10);
       !ended && std::chrono::steady_clock::now() < limit;) {
    pollfd fd{output[0], POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0) continue;
    char block[256];
    const ssize_t n = ::read(output[0], block, sizeof block);
    if (n > 0) text.append(block, static_cast<size_t>(n));
    ended = n <= 0;
  }
  ::close(output[0]);
  ::waitpid(test, nullptr, 0);
  std::istringstream session(text.substr(0, text.find('\n')));
  int processes = 0;
  for (pid_t pid = 0; session >> pid; ++processes) ::kill(pid, SIGTERM);
  EXPECT_EQ(processes, 2) << text;
  EXPECT_TRUE(ended);
}

}  // namespace
