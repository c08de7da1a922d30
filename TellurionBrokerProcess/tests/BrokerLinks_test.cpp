// The broker's staging folder "<version>.partial", and the folders it places into, swapped for
// links to other folders of the user while the broker works: every step after the staging folder
// is opened works through its descriptor and never follows such a link, so nothing outside the
// company's folders is read, emptied, removed or installed. The tests' build of the broker
// program, stopped at each checkpoint where the swap is made.
#include "BrokerFixture.h"
#include "StoppingBrokerRun.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace brokertest;

namespace {

class BrokerLinksTest : public BrokerTest {
 protected:
  void SetUp() override {
    BrokerTest::SetUp();
    outside = root + "/outside";
    // A folder of the user's with what a staging folder or a version folder would hold.
    writeFile(outside + "/keep.txt", "the user's file");
    writeFile(outside + "/2.2.0/npTellurion.so", "the user's plug-in");
    writeFile(outside + "/2.2.0/res/extra.txt", "the user's extra file");
    writeFile(outside + "/unpacked/extra.txt", "the user's unpacked file");
    writeFile(outside + "/DXQplugin/npDXQplugin.so", "the user's sharing plug-in");
    outsideBefore = treeWithContents(outside);
  }
  // The archive (deleted by each successful installation) written and signed anew.
  std::vector<std::string> arguments() {
    writeZip(archive, {{"npTellurion.so", "new plug-in"},
                       {"lib/libQENSdk.so", "new sdk"},
                       {"DXQplugin/npDXQplugin.so", "new sharing plug-in"}});
    useCompany();
    tltest::signArchive(key, archive, "2.2.0");
    return {"--source=" + running, "--destination=" + next, "--zip=" + archive, "--compatible=false"};
  }

  std::string outside;
  std::vector<std::string> outsideBefore;
};

// Fails if a step after the staging folder was opened works on it by path: "2.2.0.partial"
// swapped for a link to another folder of the user at the "staged" step made the broker empty
// that folder and install its files as part of the version; at the "exchanged" step it deleted
// the folder's "2.2.0". The staging folder is moved aside (the broker goes on in it) and a link
// to the user's folder put in its place, at each checkpoint; the user's folder must stay as it
// was, and the version installed be the archive's alone.
TEST_F(BrokerLinksTest, AStagingFolderSwappedForALinkLeadsNoStepOutside) {
  // So that old content is swapped out: the version folder's now, the sharing plug-in's from the
  // second round on.
  writeFile(next + "npTellurion.so", "old 2.2.0 plug-in");
  for (const char* checkpoint :
       {"staged", "unpack-folder-made", "tree-whole", "folder-locked", "exchanged", "old-removed", "sharing-locked",
        "sharing-placed", "sharing-old-removed"}) {
    SCOPED_TRACE(checkpoint);
    const std::string partial = company + "/Tellurion/2.2.0.partial";
    StoppingBroker broker(arguments(), checkpoint);
    ASSERT_TRUE(broker.stopped());
    fs::rename(partial, company + "/moved-partial");
    fs::create_directory_symlink(outside, partial);

    const RunResult r = broker.finish();

    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(treeWithContents(outside), outsideBefore);
    EXPECT_EQ(listTree(next), (std::vector<std::string>{"lib/", "lib/libQENSdk.so", "npTellurion.so"}));
    EXPECT_EQ(tltest::readFile(next + "npTellurion.so"), "new plug-in");
    EXPECT_EQ(tltest::readFile(company + "/DXQplugin/2.2.0/npDXQplugin.so"), "new sharing plug-in");
    fs::remove(partial);
    fs::remove_all(company + "/moved-partial");
  }
}

// Fails if a link put inside the staging folder in place of its tree is placed as the version
// folder (the version would be the user's folder) or followed.
TEST_F(BrokerLinksTest, ATreeSwappedForALinkIsNeverPlaced) {
  StoppingBroker broker(arguments(), "tree-whole");
  ASSERT_TRUE(broker.stopped());
  const std::string tree = company + "/Tellurion/2.2.0.partial/2.2.0";
  fs::remove_all(tree);
  fs::create_directory_symlink(outside + "/2.2.0", tree);

  const RunResult r = broker.finish();

  EXPECT_EQ(r.exitStatus, kStatusArchive) << r.output;
  EXPECT_FALSE(fs::exists(fs::symlink_status(next)));
  EXPECT_EQ(treeWithContents(outside), outsideBefore);
  EXPECT_TRUE(fs::exists(archive));
}

// Fails if <company>/DXQplugin is followed as a link: the linked folder's "2.2.0" was deleted and
// replaced by the update's sharing plug-in. The link is there before the broker starts, or put
// there while it waits after placing the version folder; the broker must refuse (1019) and leave
// the linked folder as it was.
TEST_F(BrokerLinksTest, ASharingPluginFolderThatIsALinkIsNeverFollowed) {
  const std::string link = company + "/DXQplugin";
  for (const char* checkpoint : {"", "old-removed"}) {
    SCOPED_TRACE(*checkpoint ? checkpoint : "before the start");
    fs::remove_all(next);
    fs::remove_all(link);
    if (!*checkpoint) fs::create_directory_symlink(outside, link);
    writeFile(next + "npTellurion.so", "old 2.2.0 plug-in");
    StoppingBroker broker(arguments(), *checkpoint ? checkpoint : "none");
    if (*checkpoint) {
      ASSERT_TRUE(broker.stopped());
      fs::create_directory_symlink(outside, link);
    }

    const RunResult r = broker.finish();

    EXPECT_EQ(r.exitStatus, 1019 & 0xFF) << r.output;
    EXPECT_EQ(treeWithContents(outside), outsideBefore);
    EXPECT_EQ(tltest::readFile(next + "npTellurion.so"), "new plug-in");
  }
}

}  // namespace
