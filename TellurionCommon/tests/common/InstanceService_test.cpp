#include "InstanceService.h"

#include "TLLogger.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <boost/process.hpp>

#include <csignal>
#include <string>

namespace bp = boost::process;

namespace {
// A running instance_holder with a pipe on its stdin (closing it lets the holder end).
struct Holder {
  bp::opstream in;
  bp::ipstream out;
  bp::child child;
  explicit Holder(const std::string& mode)
      : child(INSTANCE_HOLDER_PATH, mode, bp::std_in < in, bp::std_out > out) {}
  std::string firstLine() {
    std::string line;
    std::getline(out, line);
    return line;
  }
};

std::string runOnce(const std::string& mode) {
  Holder holder(mode);
  std::string line = holder.firstLine();
  holder.in.pipe().close();
  holder.child.wait();
  return line;
}
}  // namespace

// Fails if two processes can hold "TellurionMutex" at once, or if a killed holder leaves the
// lock behind.
TEST(InstanceServiceTest, TwoProcessesContendAndAKilledHolderFreesTheLock) {
  Holder first("hold");
  ASSERT_EQ(first.firstLine(), "held");
  EXPECT_EQ(runOnce("probe"), "running");
  EXPECT_EQ(runOnce("hold"), "refused");

  InstanceService local;
  EXPECT_TRUE(local.isAnotherInstanceRunning());
  EXPECT_FALSE(local.start());
  local.stop();

  ::kill(first.child.id(), SIGKILL);
  first.child.wait();
  EXPECT_EQ(runOnce("probe"), "free");
  Holder next("hold");
  EXPECT_EQ(next.firstLine(), "held");
  next.in.pipe().close();
  next.child.wait();
  EXPECT_EQ(next.child.exit_code(), 0);
}

// Fails if two objects of one process can both take the lock, or stop does not give it back.
TEST(InstanceServiceTest, TwoObjectsInOneProcess) {
  InstanceService first;
  InstanceService second;
  first.stop();  // not started: only logged
  EXPECT_FALSE(second.isAnotherInstanceRunning());
  ASSERT_TRUE(first.start());
  EXPECT_TRUE(first.ownsLock());
  EXPECT_TRUE(first.isAnotherInstanceRunning());  // it finds its own lock
  EXPECT_TRUE(second.isAnotherInstanceRunning());
  EXPECT_FALSE(second.start());
  EXPECT_FALSE(second.ownsLock());
  first.stop();
  EXPECT_FALSE(first.ownsLock());
  EXPECT_FALSE(second.isAnotherInstanceRunning());
  second.stop();
  std::string log = tltest::readFile(TLLogger::instance().getLogFilePath());
  EXPECT_NE(log.find("Service not started yet. Returning"), std::string::npos);
}

std::string lastLine(const std::string& text) {
  if (text.size() < 2) return text;
  return text.substr(text.rfind('\n', text.size() - 2) + 1);
}

// Fails if a process's log does not end with the logger's closing line, also when detached
// threads are still logging while the process exits (a line after it, or a torn one).
TEST(InstanceServiceTest, LogFileEndsWithClosingLine) {
  for (const char* mode : {"log", "busyexit"}) {
    SCOPED_TRACE(mode);
    std::string path = runOnce(mode);
    std::string text = tltest::readFile(path);
    ASSERT_FALSE(text.empty()) << path;
    EXPECT_NE(lastLine(text).find("] [ INFO] [  logger]\tLogger closed\n"), std::string::npos)
        << lastLine(text);
    EXPECT_EQ(text.find("Logger closed"), text.rfind("Logger closed"));
  }
}
