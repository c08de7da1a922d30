// The extraction step on archives whose entries the checks and the workers must get right:
// repeated names, entries that fail while they are prepared, zip64 sizes and the name limit.
// Real archives made here (with minizip's writer and with zip), installed by the broker's step in
// this process; where the outcome is a tree, it is compared with what unzip leaves of the same
// archive.
#include "BrokerTestSupport.h"
#include "ExitCodes.h"
#include "InstallSteps.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using namespace brokertest;

namespace {

class ArchiveEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousFolder = fs::current_path();
    root = tltest::makeTempDir("entries");
    product = root + "/Tellurion/";
    archive = root + "/download.vz";
    fs::create_directories(product);
  }
  void TearDown() override {
    fs::current_path(previousFolder);
    fs::remove_all(root);
  }

  // Installs the archive as a new version (a fresh one each time); answers the step's code.
  int install() {
    version = "2.2." + std::to_string(++round);
    return broker::extractVZfile(product + version + "/", archive);
  }
  std::string installed() const { return product + version; }

  // What unzip leaves of the archive, each file with its content.
  std::vector<std::string> unzipped() {
    const std::string folder = root + "/unzip-" + std::to_string(round);
    // 1 is success with a warning, as for names with "\" between levels.
    const RunResult r = run({"unzip", "-q", "-o", archive, "-d", folder});
    EXPECT_TRUE(r.exitStatus == 0 || r.exitStatus == 1) << r.output;
    return treeWithContents(folder);
  }

  fs::path previousFolder;
  std::string root, product, archive, version;
  int round = 0;
};

// Fails if an earlier entry of a repeated name is what stays: entries that write one file went
// to one worker but still largest first, so "a.txt" of 10 bytes then of 4,000 bytes left the
// first, and of three spellings of one path the first won. Any unzip leaves the last.
TEST_F(ArchiveEntriesTest, TheLastOfRepeatedEntriesStaysAsWithUnzip) {
  const std::string small = "small", middle(2000, 'm'), large(4000, 'L');
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
  };
  const std::vector<Case> cases = {
      {"small then large", {{"a.txt", small}, {"a.txt", large}}},
      {"large then small", {{"a.txt", large}, {"a.txt", small}}},
      {"three spellings, growing",
       {{"lib/a.txt", small}, {"lib\\a.txt", middle}, {"./lib//a.txt", large}, {"b.txt", "other"}}},
      {"three spellings, stored and deflated",
       {{"lib/a.txt", small, /*stored=*/true}, {"./lib/a.txt", large}, {"lib\\a.txt", middle, true}}},
      {"same size, other bytes", {{"a.txt", std::string(3000, 'x')}, {"a.txt", std::string(3000, 'y')}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeZip(archive, c.entries);
    const std::vector<std::string> expected = unzipped();

    ASSERT_EQ(install(), broker::kSuccess);

    EXPECT_EQ(treeWithContents(installed()), expected);
  }
}

// Fails if an archive whose sizes stand in the zip64 extra field (as "zip -fz" writes them) is
// refused: the 32-bit sizes were read, so every entry looked like a stored entry of two sizes.
TEST_F(ArchiveEntriesTest, AZip64ArchiveIsInstalledAsUnzipLeavesIt) {
  const std::string staging = root + "/staging";
  writeFile(staging + "/npTellurion.so", "new plug-in");
  writeFile(staging + "/lib/libQENSdk.so", tltest::randomBytes(70000));
  writeFile(staging + "/res/text.txt", std::string(50000, 't'));  // deflated far below its size
  runOk({"zip", "-q", "-r", "-fz", archive, "."}, staging);
  const std::vector<std::string> expected = unzipped();

  ASSERT_EQ(install(), broker::kSuccess);

  EXPECT_EQ(treeWithContents(installed()), expected);
}

// Fails if an entry that fails while it is prepared (before the workers write) is not counted:
// such an archive was installed with success. Also pins the name limit: 255 bytes pass, 256 do
// not. A refused archive is kept and installs nothing.
TEST_F(ArchiveEntriesTest, AnEntryThatFailsWhilePreparedFailsTheInstall) {
  const std::string name255 = "d/" + std::string(253, 'n');
  const std::string name256 = "d/" + std::string(254, 'n');
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    bool damageSecondHeader;
    int result;
  };
  const std::vector<Case> cases = {
      {"a file, then a file below it", {{"a", "file"}, {"a/b", "below"}, {"c", "after"}}, false,
       broker::kCannotOpenArchive},
      {"damaged local header", {{"a", "first"}, {"b", "second"}, {"c", "third"}}, true,
       broker::kCannotOpenArchive},
      {"name of 256 bytes", {{"a", "first"}, {name256, "long"}}, false, broker::kCannotOpenArchive},
      {"name of 255 bytes", {{"a", "first"}, {name255, "long"}}, false, broker::kSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeZip(archive, c.entries);
    if (c.damageSecondHeader) {
      std::string bytes = tltest::readFile(archive);
      const std::size_t second = bytes.find("PK\x03\x04", 1);
      ASSERT_NE(second, std::string::npos);
      bytes[second + 3] = '\x05';
      writeFile(archive, bytes);
    }
    const std::string before = tltest::readFile(archive);

    const int result = install();

    EXPECT_EQ(result, c.result);
    // The step alone keeps the archive either way: only the whole install deletes it.
    EXPECT_EQ(tltest::readFile(archive), before);
    if (c.result == broker::kSuccess) {
      EXPECT_EQ(tltest::readFile(installed() + "/" + name255), "long");
    } else {
      EXPECT_FALSE(fs::exists(installed()));
    }
  }
}

}  // namespace
