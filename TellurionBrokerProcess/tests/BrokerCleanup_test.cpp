// The broker's cleanup mode on real version folders: which versions it removes and which it
// leaves, through links and with versions in use.
#include "BrokerFixture.h"
#include "VersionFolders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace brokertest;

namespace {

// The user "nobody", who owns nothing of the test's.
constexpr uid_t kNobody = 65534;

// Fails if cleanup, given the running version through a link elsewhere, scans the link's own
// folder (where it deleted an unrelated folder holding a file of the plug-in's name) instead of
// the real product folder, or acts on a running version outside the company folder.
TEST_F(BrokerTest, CleanupThroughALinkWorksOnTheRealProductFolder) {
  const std::string product = company + "/Tellurion/";
  writeFile(product + "2.0.0/npTellurion.so", "stale");
  const std::string elsewhere = root + "/Elsewhere";
  writeFile(elsewhere + "/unrelated/npTellurion.so", "not ours");
  fs::create_directory_symlink(running, elsewhere + "/current");
  writeFile(elsewhere + "/Tellurion/2.1.0/npTellurion.so", "foreign running");
  writeFile(elsewhere + "/Tellurion/1.0.0/npTellurion.so", "foreign stale");

  RunResult r = cleanup(elsewhere + "/current/npTellurion.so");

  EXPECT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_FALSE(fs::exists(product + "2.0.0"));
  EXPECT_EQ(tltest::readFile(running + "npTellurion.so"), "old plug-in");
  EXPECT_EQ(tltest::readFile(elsewhere + "/unrelated/npTellurion.so"), "not ours");

  for (const std::string& source : {elsewhere + "/Tellurion/2.1.0/npTellurion.so", running + "..",
                                    product + "npTellurion.so"}) {
    SCOPED_TRACE(source);
    EXPECT_EQ(cleanup(source).exitStatus, kStatusParse);
    EXPECT_EQ(tltest::readFile(elsewhere + "/Tellurion/1.0.0/npTellurion.so"), "foreign stale");
    EXPECT_EQ(tltest::readFile(running + "npTellurion.so"), "old plug-in");
  }
}

// Fails if cleanup removes anything but an older version that no plug-in holds: it removed every
// sibling holding the plug-in file, newer versions included (an update installed beside a
// still-running older plug-in was taken back), and a loaded library does not stop its deletion
// on Linux, so only the in-use lock that every loaded plug-in holds shows a version in use; or if
// a staging folder left unnamed by a killed broker stays for good once its version is older,
// or is taken while a broker may still be making it.
TEST_F(BrokerTest, CleanupRemovesOnlyOlderVersionsThatAreNotInUse) {
  const std::string product = company + "/Tellurion/";
  const std::string outside = root + "/Elsewhere/";
  using tltest::VersionKind;
  const std::vector<tltest::VersionFolder> cases = {
      {"1.9.0", VersionKind::Plain, true},
      {"2.0.10", VersionKind::Plain, true},   // older although longer as text
      {"2.1.1", VersionKind::Plain, false},   // newer
      {"2.10.0", VersionKind::Plain, false},  // newer although "smaller" as text
      {"2.1", VersionKind::Plain, false},     // the running version by number
      {"2.0.0", VersionKind::InUse, false},
      {"1.0.0", VersionKind::Link, false},
      {"backup", VersionKind::Plain, false},  // not a version
      // A staging folder that a broker was killed making, before it was locked and named: never
      // one that a broker may be making now.
      {"1.9.5.partial.making", VersionKind::Plain, true},
      {"2.2.5.partial.making", VersionKind::Plain, false},  // newer: a broker may be making it
      {"2.0.2.partial.making", VersionKind::InUse, false},  // a broker holds it
  };
  const tltest::VersionFolders folders(product, cases, outside);

  RunResult r = cleanup(running + "npTellurion.so");

  EXPECT_EQ(r.exitStatus, kStatusCleanup) << r.output;  // the version in use was not removed
  for (const tltest::VersionFolder& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(fs::symlink_status(product + c.name)), !c.removed);
    if (!c.removed && c.kind != VersionKind::Link) {
      EXPECT_TRUE(fs::exists(product + c.name + "/npTellurion.so"));
    }
  }
  EXPECT_EQ(tltest::readFile(outside + "npTellurion.so"), "not ours");
  EXPECT_EQ(tltest::readFile(running + "npTellurion.so"), "old plug-in");
}

// Fails if cleanup deletes the running version, a version whose plug-in file cannot be deleted,
// a folder without a plug-in file, or anything reached through a link; or hides a failed
// deletion behind a success code.
TEST_F(BrokerTest, CleanupRemovesOnlyStaleVersionsWithADeletablePluginFile) {
  const std::string product = company + "/Tellurion/";
  writeFile(product + "2.0.0/npTellurion.so", "stale");
  writeFile(product + "2.0.0/lib/libQENSdk.so", "stale");
  // A plug-in "file" that is a non-empty folder cannot be deleted, even by root: it stands for a
  // library that a browser still holds.
  writeFile(product + "2.0.5/npTellurion.so/held", "held");
  writeFile(product + "2.0.1/lib/left-over", "no plug-in file here");
  std::string outside = tltest::makeTempDir("outside");
  writeFile(outside + "/npTellurion.so", "not ours");
  fs::create_directory_symlink(outside, product + "2.0.9");

  RunResult r = cleanup(company + "/Tellurion/./2.1.0/npTellurion.so");

  EXPECT_EQ(r.exitStatus, kStatusCleanup);
  EXPECT_FALSE(fs::exists(product + "2.0.0"));
  EXPECT_TRUE(fs::exists(product + "2.0.5/npTellurion.so/held"));
  EXPECT_TRUE(fs::exists(product + "2.0.1/lib/left-over"));
  EXPECT_TRUE(fs::exists(outside + "/npTellurion.so"));
  EXPECT_EQ(tltest::readFile(running + "npTellurion.so"), "old plug-in");
  fs::remove_all(outside);
}

// Fails if cleanup without stale versions reports a failure, or if a running version that does
// not exist makes every installed version look stale.
TEST_F(BrokerTest, CleanupOutcomesWithoutStaleVersionsAndWithAMissingRunningVersion) {
  EXPECT_EQ(cleanup(running + "npTellurion.so").exitStatus, 0);

  RunResult r = cleanup(company + "/Tellurion/9.9.9/npTellurion.so");
  EXPECT_EQ(r.exitStatus, kStatusParse);
  EXPECT_EQ(r.output, kUsage);
  EXPECT_TRUE(fs::exists(running + "npTellurion.so"));
}

// Fails if a clean-up with a good command line that cannot read what it works on reports a
// command-line error (the usage text and 1020) instead of a failed clean-up (1022) with its
// reason in the log: a product folder that cannot be listed ended the run as a parse failure.
// The folder lets the broker through but not read it; root reads any folder, so the broker runs
// as another user (nobody).
TEST_F(BrokerTest, ACleanupThatCannotReadItsFoldersFailsAsACleanup) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs the broker as another user";
  const std::string product = company + "/Tellurion";
  struct Case {
    const char* name;
    std::string unreadable;
    std::string error;  // the start of the one ERROR line
  };
  const std::vector<Case> cases = {
      {"the product folder", product, "Cannot clean up old plugin versions: "},
      {"an older version", product + "/2.0.0",
       "Couldn't delete pluginfile " + product + "/2.0.0/npTellurion.so. Ignoring it for now. Error = "},
  };
  const fs::perms throughOnly = fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec;
  fs::permissions(root, throughOnly);
  // The log goes into the company folder.
  ASSERT_EQ(::chown(company.c_str(), kNobody, kNobody), 0) << std::strerror(errno);
  useCompany();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(product + "/2.0.0/npTellurion.so", "stale");
    fs::permissions(c.unreadable, throughOnly);
    for (const fs::directory_entry& entry : fs::directory_iterator(company)) {
      if (entry.path().filename().string().rfind("TLLog-", 0) == 0) fs::remove(entry.path());
    }

    const RunResult r = run({"setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                             "--clear-groups", BROKER_PATH, "--source=" + running + "npTellurion.so",
                             "--cleanup=true"});

    EXPECT_EQ(r.exitStatus, kStatusCleanup) << r.output;
    EXPECT_EQ(r.output, "");
    std::vector<std::string> errors;
    for (const std::string& line : brokerLogLines(company)) {
      if (line.find("[ERROR]") != std::string::npos) errors.push_back(line.substr(line.rfind('\t') + 1));
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(std::strerror(EACCES)), std::string::npos) << errors[0];
    EXPECT_EQ(tltest::readFile(product + "/2.0.0/npTellurion.so"), "stale");
    fs::permissions(c.unreadable, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  }
}

}  // namespace
