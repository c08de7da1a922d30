#include "InstanceService.h"

#include "TLLogger.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/process.hpp>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/stat.h>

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
  EXPECT_EQ(local.start(), InstanceService::StartResult::HeldElsewhere);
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
  ASSERT_EQ(first.start(), InstanceService::StartResult::Acquired);
  EXPECT_TRUE(first.isAnotherInstanceRunning());  // it finds its own lock
  EXPECT_TRUE(second.isAnotherInstanceRunning());
  EXPECT_EQ(second.start(), InstanceService::StartResult::HeldElsewhere);
  first.stop();
  EXPECT_FALSE(second.isAnotherInstanceRunning());
  second.stop();
  std::string log = tltest::readLog(tltest::openLogPath());
  EXPECT_NE(log.find("Service not started yet. Returning"), std::string::npos);
}

std::string lastLine(const std::string& text) {
  if (text.size() < 2) return text;
  return text.substr(text.rfind('\n', text.size() - 2) + 1);
}

// Fails if a process's log does not end with the logger's closing line, also when threads are
// still logging while the process exits, until their owner joins them (a line after it, or a
// torn one).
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

// Fails if the probe takes the lock even for a moment: a start() at that moment then fails as if
// another instance ran, and the host would give way (or run unguarded) for nothing.
TEST(InstanceServiceTest, ProbeNeverDisturbsAConcurrentStart) {
  InstanceService prober;
  InstanceService starter;
  std::atomic<bool> done{false};
  std::thread probing([&] {
    while (!done.load()) prober.isAnotherInstanceRunning();
  });
  int refused = 0;
  for (int i = 0; i < 3000; ++i) {
    if (starter.start() != InstanceService::StartResult::Acquired) ++refused;
    starter.stop();
  }
  done = true;
  probing.join();
  EXPECT_EQ(refused, 0);
}

// Fails if the guard's edge cases lose their log lines: a probe that finds a holder, and a lock
// name taken by something that is not a lock file (which must not count as another instance).
TEST(InstanceServiceTest, EdgeCasesWriteTheirLines) {
  const std::string logPath = tltest::openLogPath();
  auto logSince = [&](std::size_t from) { return tltest::readLog(logPath).substr(from); };
  const std::string kReleaseExisting = "Cannot release existing mutex for TellurionMutex. Error : ";
  {
    InstanceService holder;
    InstanceService probe;
    ASSERT_EQ(holder.start(), InstanceService::StartResult::Acquired);
    std::size_t from = tltest::readLog(logPath).size();
    EXPECT_TRUE(probe.isAnotherInstanceRunning());
    EXPECT_NE(logSince(from).find("[ WARN] [instance]\t"), std::string::npos);
    EXPECT_NE(logSince(from).find(kReleaseExisting), std::string::npos);
    holder.stop();
    from = tltest::readLog(logPath).size();
    EXPECT_FALSE(probe.isAnotherInstanceRunning());
    EXPECT_EQ(logSince(from).find(kReleaseExisting), std::string::npos);
  }
  // A folder under the lock's name, in a runtime folder of its own.
  const std::string runtimeDir = tltest::makeTempDir("otherobject");
  ASSERT_EQ(::mkdir((runtimeDir + "/TellurionMutex.lock").c_str(), 0700), 0);
  const std::string savedRuntimeDir = std::getenv("XDG_RUNTIME_DIR");
  ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
  std::size_t from = tltest::readLog(logPath).size();
  InstanceService service;
  EXPECT_FALSE(service.isAnotherInstanceRunning());
  EXPECT_EQ(service.start(), InstanceService::StartResult::NoLock);
  service.stop();
  ::setenv("XDG_RUNTIME_DIR", savedRuntimeDir.c_str(), 1);
  const std::string lines = logSince(from);
  for (const char* text : {"Some other object has the same name as this. Please change the name",
                           "Cannot release mutex for TellurionMutex. Error : ",
                           "Cannot close handle for TellurionMutex. Error : "}) {
    EXPECT_NE(lines.find(text), std::string::npos) << text;
  }
  boost::filesystem::remove_all(runtimeDir);
}

// Fails if a fresh account (no ~/.local/share yet, no runtime folder) gets no log, or if the
// guard then refuses as if another instance held the lock; what is created must be private.
TEST(InstanceServiceTest, FreshAccountGetsALogAndTheLock) {
  const std::string home = tltest::makeTempDir("freshhome");
  bp::environment env = boost::this_process::environment();
  env["HOME"] = home;
  env.erase("XDG_DATA_HOME");
  env.erase("XDG_RUNTIME_DIR");
  bp::ipstream out;
  bp::child child(INSTANCE_HOLDER_PATH, "hold", env, bp::std_in < bp::null, bp::std_out > out);
  std::string line;
  std::getline(out, line);
  child.wait();
  EXPECT_EQ(line, "held");
  EXPECT_EQ(child.exit_code(), 0);
  const std::string company = home + "/.local/share/Vantreo";
  for (const std::string& folder : {home + "/.local", home + "/.local/share", company}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
  std::string log;
  for (boost::filesystem::directory_iterator it(company), end; it != end; ++it) {
    if (it->path().filename().string().rfind("TLLog-", 0) == 0) log = tltest::readLog(it->path().string());
  }
  EXPECT_NE(log.find("Successfully created the mutex"), std::string::npos) << log;
  boost::filesystem::remove_all(home);
}
