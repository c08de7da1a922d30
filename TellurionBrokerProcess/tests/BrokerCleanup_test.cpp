// The broker's cleanup mode on real version folders: which versions it removes and which it
// leaves, through links and with versions in use.
#include "BrokerFixture.h"
#include "VersionFolders.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace brokertest;

namespace {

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
// on Linux, so only the in-use lock that every loaded plug-in holds shows a version in use.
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

}  // namespace
