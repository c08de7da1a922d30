// The broker's memory while it reads a large archive: its copy of the archive lies on the disk,
// beside the archive, not in memory. The real program (the tests' build, stopped once the copy is
// read) in a memory group of its own.
#include "BrokerFixture.h"
#include "FileSystems.h"
#include "StoppingBrokerRun.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace brokertest;

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The value of `key` in a file of "key value" lines (/proc/<pid>/status in kB, memory.stat), or -1.
long long valueIn(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name;
    long long value = 0;
    if (fields >> name >> value && (name == key || name == key + ":")) return value;
  }
  return -1;
}

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// A memory group (cgroup v1's memory controller, as this system mounts it) below this process's
// own, with a limit; removed with the object, once its processes have ended. Programs started
// between join() and leave() run in it.
class MemoryGroup {
 public:
  explicit MemoryGroup(std::uint64_t limit) {
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
      const std::size_t first = line.find(':');
      const std::size_t second = line.find(':', first + 1);
      if (line.substr(first + 1, second - first - 1) == "memory") mOwn = "/sys/fs/cgroup/memory" + line.substr(second + 1);
    }
    if (mOwn.empty() || !fs::exists(mOwn + "/memory.limit_in_bytes")) {
      mProblem = "no cgroup v1 memory controller for this process";
      return;
    }
    mPath = mOwn + "/broker-memory-" + std::to_string(::getpid());
    if (::mkdir(mPath.c_str(), 0755) != 0) {
      mProblem = "cannot make " + mPath + ": " + std::strerror(errno);
      mPath.clear();
      return;
    }
    if (!writeText(mPath + "/memory.limit_in_bytes", std::to_string(limit))) mProblem = "cannot limit " + mPath;
  }
  ~MemoryGroup() {
    if (!mPath.empty()) ::rmdir(mPath.c_str());
  }
  const std::string& problem() const { return mProblem; }
  const std::string& path() const { return mPath; }
  bool join() { return writeText(mPath + "/cgroup.procs", std::to_string(::getpid())); }
  bool leave() { return writeText(mOwn + "/cgroup.procs", std::to_string(::getpid())); }

 private:
  std::string mOwn;
  std::string mPath;
  std::string mProblem;
};

// Fails if the broker holds the archive's copy in memory: a memory file (memfd) of a 4 GiB
// archive was 4 GiB of shared memory that the out-of-memory killer cannot take back, before any
// check; a 1 GiB unsigned archive in a 512 MiB memory group got the broker killed (SIGKILL,
// without a line), or another process of the group before it. Here a 1 GiB archive (sparse, so
// made at once; unsigned, so refused once copied and digested) in a 512 MiB group: once its copy is
// read the broker's resident and shared memory (its own and its group's) stay under 64 MiB, and
// it ends with 1017 and the reason, nothing killed.
TEST_F(BrokerTest, ALargeArchiveIsCopiedToTheDiskNotIntoMemory) {
  MemoryGroup group(512 * kMiB);
  if (!group.problem().empty()) GTEST_SKIP() << group.problem();
  {
    std::ofstream(archive, std::ios::binary).flush();
  }
  fs::resize_file(archive, 1024 * kMiB);
  // Of a signature's size, so that the archive is copied before the check refuses it.
  writeFile(archive + ".sig", std::string(64, 'S'));
  useCompany();
  const std::vector<std::string> arguments = {"--source=" + running, "--destination=" + next, "--zip=" + archive,
                                              "--compatible=false"};
  ASSERT_TRUE(group.join());
  StoppingBroker broker(arguments, "archive-read");
  ASSERT_TRUE(group.leave());
  ASSERT_TRUE(broker.stopped()) << broker.finish().output;

  const std::string status = "/proc/" + std::to_string(broker.pid()) + "/status";
  const long long peakResident = valueIn(status, "VmHWM") * 1024;
  const long long shared = valueIn(status, "RssShmem") * 1024;
  const long long groupShared = valueIn(group.path() + "/memory.stat", "shmem");
  RecordProperty("peak_resident_bytes", std::to_string(peakResident));
  RecordProperty("group_shared_bytes", std::to_string(groupShared));
  EXPECT_LT(peakResident, static_cast<long long>(64 * kMiB));
  EXPECT_LT(shared, static_cast<long long>(64 * kMiB));
  EXPECT_LT(groupShared, static_cast<long long>(64 * kMiB));
  const RunResult r = broker.finish();

  EXPECT_EQ(r.exitStatus, kStatusArchive) << r.output;
  EXPECT_EQ(valueIn(group.path() + "/memory.oom_control", "oom_kill"), 0);
  std::string log;
  for (const std::string& line : brokerLogLines(company)) log += line + "\n";
  EXPECT_NE(log.find("the update archive " + archive +
                     " is refused: the signature does not match the archive, the version 2.2.0 and the update key"),
            std::string::npos)
      << log;
  EXPECT_FALSE(fs::exists(next));
}

// Fails if an archive without a usable signature is copied before it is refused: a 2 GiB archive
// without its ".sig" took seconds and 2 GiB of copying before "the signature has 0 bytes". No
// signature, an empty one, one too short or too long, or no update key: the broker never reaches
// the point where the archive is opened for its copy (the tests' build stops there), ends with
// 1017, and its line gives the reason (an overlong signature as such, not as one of 0 bytes).
TEST_F(BrokerTest, AnArchiveWithoutAUsableSignatureIsRefusedBeforeItsCopy) {
  struct Case {
    const char* name;
    std::function<void(const std::string& signature)> make;
    std::string reason;
  };
  const std::string signature = archive + ".sig";
  const std::string keyFile = running + "res/update-key.pem";
  const std::vector<Case> cases = {
      {"no signature", [](const std::string&) {}, "the signature has 0 bytes, not 64"},
      {"an empty signature", [](const std::string& s) { writeFile(s, ""); }, "the signature has 0 bytes, not 64"},
      {"63 bytes", [](const std::string& s) { writeFile(s, std::string(63, 'S')); },
       "the signature has 63 bytes, not 64"},
      {"65 bytes", [](const std::string& s) { writeFile(s, std::string(65, 'S')); },
       "the signature has more than 64 bytes"},
      {"1 MiB", [](const std::string& s) { writeFile(s, std::string(kMiB, 'S')); },
       "the signature has more than 64 bytes"},
      {"no update key",
       [&](const std::string& s) {
         writeFile(s, std::string(64, 'S'));
         fs::remove(keyFile);
       },
       "no update key at " + keyFile + " (No such file or directory)"},
  };
  useCompany();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::directory_entry& entry : fs::directory_iterator(company)) {
      if (entry.path().filename().string().rfind("TLLog-", 0) == 0) fs::remove(entry.path());
    }
    fs::remove(signature);
    tltest::installUpdateKey(key, running);
    {
      std::ofstream(archive, std::ios::binary).flush();
    }
    fs::resize_file(archive, 2048 * kMiB);  // sparse: made at once
    c.make(signature);

    StoppingBroker broker({"--source=" + running, "--destination=" + next, "--zip=" + archive, "--compatible=false"},
                          "archive-size-taken");
    EXPECT_FALSE(broker.stopped()) << "the archive was opened for its copy";
    const RunResult r = broker.finish();

    EXPECT_EQ(r.exitStatus, kStatusArchive) << r.output;
    std::string log;
    for (const std::string& line : brokerLogLines(company)) log += line + "\n";
    EXPECT_NE(log.find("the update archive " + archive + " is refused: " + c.reason), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_FALSE(fs::exists(next));
  }
}

class BrokerCopyPlaceTest : public BrokerOnFileSystemTest {};

// Fails if, where the archive's folder takes no unnamed file (a FUSE file system here, as NFS), the
// broker cannot install at all, copies an archive of any size into memory, or does so without a
// word: a small signed archive is installed through a memory copy, with the line that says so and
// why; one over the memory copy's bound (sparse, 300 MiB) is refused (1017),
// with the reason. Where it takes one, the same small archive is installed without that line.
TEST_P(BrokerCopyPlaceTest, WhereTheFolderTakesNoUnnamedFileTheCopyIsInMemoryAndBounded) {
  const std::string inMemory =
      "The update archive is copied into memory (at most 268435456 bytes): its folder takes no unnamed file: ";
  writeZip(archive, {{"npTellurion.so", "new plug-in"}});
  const RunResult installed = update();
  EXPECT_EQ(installed.exitStatus, 0) << installed.output;
  EXPECT_EQ(tltest::readFile(next + "npTellurion.so"), "new plug-in");
  std::string log;
  for (const std::string& line : brokerLogLines(company)) log += line + "\n";
  EXPECT_EQ(log.find(inMemory) != std::string::npos, flagless()) << log;
  if (!flagless()) return;

  fs::remove_all(next);
  writeFile(archive, "");  // the installed one is gone
  fs::resize_file(archive, 300 * kMiB);
  writeFile(archive + ".sig", std::string(64, 'S'));  // of a signature's size, so that the copy is tried
  const RunResult refused = update(/*compatible=*/false, /*sign=*/false);

  EXPECT_EQ(refused.exitStatus, kStatusArchive) << refused.output;
  log.clear();
  for (const std::string& line : brokerLogLines(company)) log += line + "\n";
  EXPECT_NE(log.find("is refused: the archive " + archive +
                     " holds more than the 268435456 bytes the broker copies into memory, where its folder takes "
                     "no copy on disk (no unnamed file there: "),
            std::string::npos)
      << log;
  EXPECT_FALSE(fs::exists(next));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, BrokerCopyPlaceTest, ::testing::Values(FileSystem::Native, FileSystem::Flagless),
                         fileSystemName);

}  // namespace
