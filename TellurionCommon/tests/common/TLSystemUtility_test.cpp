#include "TLSystemUtility.h"

#include "AppendFile.h"
#include "LogFile.h"
#include "PlatformInfo.h"
#include "ServedLogger.h"
#include "TLLogger.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <stdexcept>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace {
void touch(const fs::path& path, std::time_t mtime) {
  std::ofstream(path.string()) << "x";
  fs::last_write_time(path, mtime);
}

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (fs::directory_iterator it(dir), end; it != end; ++it) names.insert(it->path().filename().string());
  return names;
}
}  // namespace

TEST(TLSystemUtilityTest, AppDataFolderIsCreatedUnderXdgDataHome) {
  std::string folder = TLSystemUtility::getAppDataFolder("SomeCompany");
  EXPECT_EQ(folder, tltest::dataHome() + "/SomeCompany/");
  EXPECT_TRUE(TLSystemUtility::directoryExists(folder.c_str()));
  // No sub-folder: the base folder itself, nothing created.
  EXPECT_EQ(TLSystemUtility::getAppDataFolder(""), tltest::dataHome() + "/");
  // Only the last level is created.
  std::string deep = TLSystemUtility::getAppDataFolder("missing/level");
  EXPECT_EQ(deep, tltest::dataHome() + "/missing/level/");
  EXPECT_FALSE(TLSystemUtility::directoryExists(deep.c_str()));
}

TEST(TLSystemUtilityTest, ReadVersionTakesTheFolderTwoLevelsUp) {
  struct Case {
    const char* path;
    const char* version;
  };
  const Case cases[] = {
      {"/opt/tl/1.2.3/lib/npTellurion.so", "1.2.3"},
      {"a\\b\\c\\d", "b"},
      {"a\\b\\c\\", "b"},  // a trailing separator counts an empty last element
      {"a\\b\\c", "a"},
      {"a/b", ""},
      {"a", ""},
      {"/opt/7.8.9", "/"},  // two levels up is the root folder
      {"/opt", ""},         // above the root there is nothing
  };
  // Each path twice in a row, then the next: an answer kept from the path before must never be
  // given for another one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(TLSystemUtility::readVersion(c.path), c.version);
    EXPECT_EQ(TLSystemUtility::readVersion(c.path), c.version);
  }
}

TEST(TLSystemUtilityTest, ReportsRunWithoutFailing) {
  TLSystemUtility::printSystemInfo();
  std::string log = tltest::readLog(tltest::openLogPath());
  EXPECT_NE(log.find("Hardware information begin:"), std::string::npos);
  EXPECT_NE(log.find("Free  KB of physical memory: "), std::string::npos);
  EXPECT_NE(log.find("Process Memory Usage: "), std::string::npos);
  EXPECT_EQ(TLSystemUtility::isWow64(), 0);
}

// Fails if the clean-up keeps the wrong files, counts files of other kinds, or touches them.
TEST(TLSystemUtilityTest, CleanUpKeepsTheTwentyNewestLogs) {
  struct Case {
    const char* name;
    int logs;
    int deleted;
  };
  const Case cases[] = {{"19 kept", 19, 0}, {"20 kept", 20, 0}, {"25: five oldest go", 25, 5}};
  const char* prefixes[] = {"TLLog-", "QENLog-", "FBLog-", "WQF-", "Tellurion-"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tltest::TempFolder folder("logs");
    const fs::path dir = folder.path();
    std::time_t base = 1600000000;
    std::set<std::string> expected;
    for (int i = 0; i < c.logs; ++i) {
      // A prefix in the middle of the name counts too.
      std::string name = (i % 7 == 3 ? std::string("old") : std::string()) + prefixes[i % 5] +
                         std::to_string(i) + ".log";
      touch(dir / name, base + i * 10);
      if (i >= c.deleted) expected.insert(name);
    }
    for (const char* other : {"thirdPartyOut.txt", "download.vz", "wpad.dat", "crash-1.dmp"}) {
      touch(dir / other, base - 100);  // older than every log
      expected.insert(other);
    }
    TLSystemUtility::cleanUpLogs(dir.string());
    EXPECT_EQ(entries(dir), expected);
  }
}

// Fails if a starting process's clean-up deletes the log of a process that is still running,
// because that log's last line is older than the other logs' (a quiet host beside 20 newer logs).
TEST(TLSystemUtilityTest, CleanUpNeverDeletesALogStillBeingWritten) {
  const tltest::TempFolder dataHome("live-log");
  tltest::ServedLogger live(dataHome.path());
  ASSERT_TRUE(live.log("a line long ago"));
  const fs::path folder = fs::path(live.path()).parent_path();
  const std::time_t now = std::time(nullptr);
  fs::last_write_time(live.path(), now - 3600);
  std::set<std::string> expected = entries(folder);
  for (int i = 0; i < 20; ++i) {
    const std::string name = "TLLog-other-" + std::to_string(i) + ".log";
    touch(folder / name, now - 100 + i);
    if (i > 0) expected.insert(name);  // the oldest of the others goes
  }
  TLSystemUtility::cleanUpLogs(folder.string());
  EXPECT_EQ(entries(folder), expected);
  ASSERT_TRUE(live.log("still logging"));
  EXPECT_NE(tltest::readFile(live.path()).find("\tstill logging\n"), std::string::npos);
  EXPECT_EQ(live.finish(), 0);
}

namespace {
struct stat statOf(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info;
}

// A log of 1.2 MB that its writer closed properly, its blocks spread over the disk by another
// file's blocks synced in between: on ext4, a file in so many pieces keeps a block of its extent
// tree beside its data, so the disk holds more for it than its size needs, without any room.
void writeClosedLargeLog(const fs::path& path) {
  tl::platform::LogFile file;
  ASSERT_EQ(file.create([&](uint32_t) { return path.string(); }, uint64_t{1} << 30, {}).path, path.string());
  const int log = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const int other = ::open((path.string() + ".other").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(log, 0);
  ASSERT_GE(other, 0);
  const std::string line(999, 'l');
  for (int i = 0; i < 1200; ++i) {
    file.append(line, {});
    if (i % 40 == 39) {
      ASSERT_EQ(::write(other, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      ::fdatasync(log);
      ::fdatasync(other);
    }
  }
  ::close(log);
  ::close(other);
  ::unlink((path.string() + ".other").c_str());
  ASSERT_TRUE(file.close(std::chrono::seconds(10), "closed"));
}

// A log whose writer died holding 1 MiB of room past its end.
void writeAbandonedLog(const fs::path& path) {
  tl::platform::AppendFile file;
  int lockError = 0;
  ASSERT_EQ(file.create(path.string(), lockError), 0);
  const std::string line = "the writer's last line\n";
  ASSERT_EQ(file.append(line.data(), line.size()), static_cast<long>(line.size()));
  ASSERT_EQ(file.reserve(1 << 20, uint64_t{1} << 30).bytes, uint64_t{1} << 20);
}  // closed without giving the room back, as a kill leaves it
}  // namespace

// Fails if the clean-up changes the date of a log it keeps, or decides from a date it changed
// itself: a log some days old then counts as written now and stays while newer ones go, and after
// a few starts every log carries the last start's date. Old logs closed properly and old logs
// whose writer died (with the room it made past the end) among newer ones: the oldest go, every
// kept one keeps its date and its lines.
TEST(TLSystemUtilityTest, CleanUpKeepsTheDatesOfTheLogsItKeeps) {
  struct Case {
    const char* name;
    int newer;    // small logs of today beside the five old ones
    bool oldGo;   // the five old ones are the ones deleted
  };
  const Case cases[] = {{"25 logs: the five old ones go", 20, true}, {"20 logs: all kept as they were", 15, false}};
  const std::time_t now = std::time(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tltest::TempFolder folder("dated-logs");
    const fs::path dir = folder.path();
    struct Old {
      fs::path path;
      std::string text;
      struct stat before;
    };
    std::vector<Old> old;
    for (int i = 0; i < 5; ++i) {
      const fs::path path = dir / ("TLLog-old-" + std::to_string(i) + ".log");
      if (i < 3) {
        writeClosedLargeLog(path);
      } else {
        writeAbandonedLog(path);
      }
      fs::last_write_time(path, now - (14 - i) * 86400);
      old.push_back({path, tltest::readFile(path.string()), statOf(path)});
    }
    std::set<std::string> expected;
    for (const Old& o : old) {
      if (!c.oldGo) expected.insert(o.path.filename().string());
    }
    for (int i = 0; i < c.newer; ++i) {
      const std::string name = "TLLog-new-" + std::to_string(i) + ".log";
      touch(dir / name, now - 60 + i);
      expected.insert(name);
    }
    TLSystemUtility::cleanUpLogs(dir.string());
    EXPECT_EQ(entries(dir), expected);
    if (c.oldGo) continue;
    for (const Old& o : old) {
      SCOPED_TRACE(o.path.filename().string());
      const struct stat after = statOf(o.path);
      EXPECT_EQ(after.st_mtim.tv_sec, o.before.st_mtim.tv_sec);
      EXPECT_EQ(after.st_mtim.tv_nsec, o.before.st_mtim.tv_nsec);
      EXPECT_EQ(tltest::readFile(o.path.string()), o.text);
    }
  }
}

TEST(TLSystemUtilityTest, CleanUpErrorPaths) {
  EXPECT_THROW(TLSystemUtility::cleanUpLogs(""), std::invalid_argument);
  // A folder that does not exist: logged, nothing thrown.
  EXPECT_NO_THROW(TLSystemUtility::cleanUpLogs("/nonexistent/folder/for/tl"));

  // A matching, non-empty sub-folder due for deletion stops the clean-up without throwing.
  const tltest::TempFolder folder("logs-subdir");
  const fs::path dir = folder.path();
  fs::create_directory(dir / "TLLog-dir");
  touch(dir / "TLLog-dir" / "inner.txt", 1500000000);
  fs::last_write_time(dir / "TLLog-dir", 1500000000);
  for (int i = 0; i < 21; ++i) touch(dir / ("TLLog-" + std::to_string(i)), 1600000000 + i);
  EXPECT_NO_THROW(TLSystemUtility::cleanUpLogs(dir.string()));
  EXPECT_TRUE(fs::exists(dir / "TLLog-dir" / "inner.txt"));
  std::string log = tltest::readLog(tltest::openLogPath());
  EXPECT_NE(log.find("Exception cleaning up log files."), std::string::npos);
  EXPECT_NE(log.find("doesn't look like a valid directory."), std::string::npos);
}

// Catches a processor revision read from the wrong /proc/cpuinfo line ("model name" also starts
// with "model") or from a processor other than the first, and a cached value that differs from
// what the file says.
TEST(PlatformInfoTest, ProcessorRevisionIsTheFirstProcessorsModelAndStepping) {
  const auto info = tl::platform::readHardwareInfo();
  if (info.architecture != 9 && info.architecture != 0) GTEST_SKIP() << "no x86 processor";
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  unsigned model = 0, stepping = 0;
  bool haveModel = false, haveStepping = false;
  while (std::getline(in, line) && !(haveModel && haveStepping)) {
    unsigned value = 0;
    if (!haveModel && std::sscanf(line.c_str(), "model : %u", &value) == 1) {
      model = value;
      haveModel = true;
    }
    if (!haveStepping && std::sscanf(line.c_str(), "stepping : %u", &value) == 1) {
      stepping = value;
      haveStepping = true;
    }
  }
  ASSERT_TRUE(haveModel && haveStepping);
  const uint32_t expected = (model << 8) | (stepping & 0xFF);
  EXPECT_EQ(info.revision, expected);
  EXPECT_EQ(tl::platform::readHardwareInfo().revision, expected);
}

// Catches a memory report read from the wrong /proc/meminfo line or with a value cut short (the
// totals are fixed while the system runs), and a virtual-memory total that is not the user
// address space above the first page.
TEST(PlatformInfoTest, MemoryTotalsAreTheKernelsFigures) {
  std::ifstream in("/proc/meminfo");
  std::string line;
  unsigned long long memTotalKb = 0, commitLimitKb = 0;
  while (std::getline(in, line)) {
    std::sscanf(line.c_str(), "MemTotal: %llu kB", &memTotalKb);
    std::sscanf(line.c_str(), "CommitLimit: %llu kB", &commitLimitKb);
  }
  ASSERT_GT(memTotalKb, 0u);
  ASSERT_GT(commitLimitKb, 0u);
  const auto status = tl::platform::readMemoryStatus();
  EXPECT_EQ(status.installedKb, memTotalKb);
  EXPECT_EQ(status.totalPhysical, memTotalKb * 1024);
  EXPECT_EQ(status.totalPageFile, commitLimitKb * 1024);
  EXPECT_LE(status.availablePhysical, status.totalPhysical);
  EXPECT_LE(status.memoryLoad, 100u);
  const auto hardware = tl::platform::readHardwareInfo();
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
  if (limit.rlim_cur == RLIM_INFINITY) {
    EXPECT_EQ(status.totalVirtual,
              hardware.maximumApplicationAddress - hardware.minimumApplicationAddress + 1);
  }
  EXPECT_LT(status.availableVirtual, status.totalVirtual);
}
