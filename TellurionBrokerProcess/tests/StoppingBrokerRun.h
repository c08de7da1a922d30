#pragma once

// The tests' build of the broker program, run to a checkpoint of its installation (see
// StoppingBroker.cpp), where the test can look at the folders, change them, kill it or let it go
// on.
#include "BrokerTestSupport.h"
#include "ChildProcess.h"
#include "TempFolder.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace brokertest {

// The tests' build of the broker, started with a checkpoint to stop at and, when given, more
// variables of its environment (the rename seam's, see StoppingBroker.cpp). Used on the test's
// thread.
class StoppingBroker {
 public:
  StoppingBroker(const std::vector<std::string>& arguments, const std::string& checkpoint,
                 const std::vector<std::string>& environment = {})
      : mOutput("stopping-broker") {
    tl::platform::ChildProcess::Options options;
    options.argv = {STOPPING_BROKER_PATH};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.input = tl::platform::ChildProcess::Stream::null();
    options.output = tl::platform::ChildProcess::Stream::file(outputPath());
    options.error = tl::platform::ChildProcess::Stream::null();
    options.extraEnvironment = environment;
    options.extraEnvironment.push_back("TL_BROKER_STOP_AT=" + checkpoint);
    // A stopped process is hung up (SIGHUP, then SIGCONT) by the kernel when its process group
    // loses its last member whose parent is in another group of the session: in the test's own
    // group that happens whenever whatever started the test (a shell, a runner) ends while the
    // test still runs, so the broker died at its checkpoint or went on before the test let it.
    // In a group of its own, this test process, its parent, is that link for as long as it
    // lives; and if the test dies, the broker is hung up instead of being left stopped.
    options.ownProcessGroup = true;
    options.killOnDestroy = true;
    int error = 0;
    mChild = tl::platform::ChildProcess::start(options, error);
    if (!mChild) {
      ADD_FAILURE() << "cannot start " << STOPPING_BROKER_PATH << ": error " << error;
      return;
    }
    // Until it stops at the checkpoint or ends without reaching it; the end is left to be reaped.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(mChild->pid()), &info, WSTOPPED | WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) {
        ADD_FAILURE() << "cannot wait for the broker: " << std::strerror(errno);
        return;
      }
    }
    mStopped = info.si_code == CLD_STOPPED;
  }
  StoppingBroker(const StoppingBroker&) = delete;
  StoppingBroker& operator=(const StoppingBroker&) = delete;

  bool stopped() const { return mStopped; }
  // The broker's process id, for a look at it in /proc while it is stopped.
  int pid() const { return static_cast<int>(mChild->pid()); }
  void kill() {
    mChild->kill(SIGKILL);
    const tl::platform::ChildProcess::Outcome outcome = mChild->wait();
    EXPECT_EQ(outcome.kind, tl::platform::ChildProcess::Outcome::Kind::Signalled);
  }
  // Lets it go on (when stopped) and waits for its end.
  RunResult finish() {
    if (mStopped) mChild->kill(SIGCONT);
    const tl::platform::ChildProcess::Outcome outcome = mChild->wait();
    RunResult result;
    if (outcome.kind == tl::platform::ChildProcess::Outcome::Kind::Exited) result.exitStatus = outcome.exitCode;
    result.output = tltest::readFile(outputPath());
    // A run that did not exit says how it ended, so that a failure names its cause.
    if (outcome.kind == tl::platform::ChildProcess::Outcome::Kind::Signalled) {
      result.output += "\n(the broker ended by signal " + std::to_string(outcome.signal) + ": " +
                       ::strsignal(outcome.signal) + ")";
    } else if (outcome.kind != tl::platform::ChildProcess::Outcome::Kind::Exited) {
      result.output += "\n(waiting for the broker failed: " + std::string(std::strerror(outcome.error)) + ")";
    }
    return result;
  }

 private:
  std::string outputPath() const { return mOutput.path() + "/output.txt"; }

  tltest::TempFolder mOutput;
  std::optional<tl::platform::ChildProcess> mChild;
  bool mStopped = false;
};

}  // namespace brokertest
