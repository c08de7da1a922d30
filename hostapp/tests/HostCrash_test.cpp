// Black-box test of the host's crash lines: the built KVTAHostApp crashed by a signal from
// outside, its log folder on a disk that is full.
#include "HostProcess.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using hosttest::HostProcess;

const char* const kPing = R"({"target":"host","name":"ping"})";
const char* const kPong = R"({"name":"pong","pluginVersion":"7.8.9","target":"ui","type":"event"})";

// Fails if a crash on a full disk loses the host's crash lines ("Inside filter call back" and
// "Dump succeeded?"): the disk fills after the host started and the host logs on (each line
// refused) before SIGSEGV comes. The dump itself finds no room, and its line says so.
TEST(HostCrashTest, TheCrashLinesReachALogOnAFullDisk) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  const tltest::TempFolder base("hostcrash");
  const std::string xdg = base.path() + "/xdg";
  boost::filesystem::create_directories(xdg);
  const std::string link = hosttest::linkHostInVersionFolder(KVTAHOSTAPP_PATH, base.path() + "/install", "7.8.9");
  bool mounted = false;
  std::string logs;
  // The tmpfs is mounted in a mount namespace of this thread's own, which the host shares.
  std::thread scenario([&] {
    mounted = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              ::mount("tmpfs", xdg.c_str(), "tmpfs", 0, "size=16m") == 0;
    if (!mounted) return;
    {
      HostProcess host(link, link, xdg, "", tltest::crashTestEnvironment());
      ASSERT_TRUE(host.send(kPing));
      ASSERT_EQ(host.readFrame().value_or(""), kPong);
      const int fd = ::open((xdg + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      const std::string block(4096, 'f');
      while (::write(fd, block.data(), block.size()) > 0) {
      }
      ::close(fd);
      for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(host.send(kPing));
        ASSERT_EQ(host.readFrame().value_or(""), kPong);
      }
      ASSERT_EQ(::kill(host.pid(), SIGSEGV), 0);
      EXPECT_EQ(host.waitExit(), 128 + SIGSEGV);
    }
    logs = hosttest::readAllFiles(xdg + "/Vantreo");
    ::umount2(xdg.c_str(), MNT_DETACH);
  });
  scenario.join();
  if (!mounted) GTEST_SKIP() << "no tmpfs could be mounted here";
  EXPECT_NE(logs.find("\tInside filter call back, reverting the control back to breakpad to create crash dump\n"),
            std::string::npos);
  EXPECT_NE(logs.find("\tDump succeeded? false, location: "), std::string::npos);
}

}  // namespace
