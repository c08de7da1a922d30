// The broker's staging folder "<version>.partial", and the folders it places into, swapped for
// links to other folders of the user while the broker works: every step after the staging folder
// is opened works through its descriptor and never follows such a link, so nothing outside the
// company's folders is read, emptied, removed or installed. The tests' build of the broker
// program, stopped at each checkpoint where the swap is made.
#include "BrokerFixture.h"
#include "StoppingBrokerRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace brokertest;

namespace {

class BrokerLinksTest : public BrokerTest {
 protected:
  void SetUp() override {
    BrokerTest::SetUp();
    outside = root + "/outside";
    makeOutside();
    // The running version's folders for the compatible copy: "res" alone, so that it is the first
    // folder the copy makes.
    fs::remove_all(running + "lib");
  }
  // A folder of the user's with what a staging folder or a version folder would hold; made anew
  // by a case that must not meet what an earlier one did to it.
  void makeOutside() {
    fs::remove_all(outside);
    writeFile(outside + "/keep.txt", "the user's file");
    writeFile(outside + "/2.2.0/npTellurion.so", "the user's plug-in");
    writeFile(outside + "/2.2.0/res/extra.txt", "the user's extra file");
    writeFile(outside + "/unpacked/extra.txt", "the user's unpacked file");
    writeFile(outside + "/DXQplugin/npDXQplugin.so", "the user's sharing plug-in");
    outsideBefore = treeWithContents(outside);
  }

  // The archive (deleted by each successful installation) written and signed anew.
  std::vector<std::string> arguments(bool compatible = false) {
    writeZip(archive, {{"npTellurion.so", "new plug-in"},
                       {"lib/libQENSdk.so", "new sdk"},
                       {"res/icons/icon.png", "new icon"},
                       {"DXQplugin/npDXQplugin.so", "new sharing plug-in"}});
    useCompany();
    tltest::signArchive(key, archive, "2.2.0");
    return {"--source=" + running, "--destination=" + next, "--zip=" + archive,
            std::string("--compatible=") + (compatible ? "true" : "false")};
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
    EXPECT_EQ(listTree(next), (std::vector<std::string>{"lib/", "lib/libQENSdk.so", "npTellurion.so", "res/",
                                                        "res/icons/", "res/icons/icon.png"}));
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

// Fails if a folder level of the tree is followed as a link while the tree is filled: with only
// the last level of a path guarded, "unpacked/lib" swapped for a link to a folder of the user
// once made had the extraction write the archive's files into that folder and install the link
// as the version's "lib"; "unpacked/res" swapped before "res/icons" was made had that made there;
// a link put where an entry's file goes had the entry written through it into the user's file.
// The extraction (its folders are all made before its files) and the compatible copy each stop
// as they make a folder, the folder one or two levels deep is swapped for a link to the user's
// folder (or a link to the user's file put where the extraction writes a file next), and the step
// must end with its code, the user's folder as it was and no version folder installed.
TEST_F(BrokerLinksTest, AFolderOfTheTreeSwappedForALinkWhileItIsFilledLeadsNoWriteOutside) {
  // "res/icons" in the running version's "res", for the copy.
  writeFile(running + "res/icons/icon.png", "old icon");
  struct Case {
    const char* name;
    bool compatible;
    const char* checkpoint;  // where the folder was just made
    const char* folder;      // swapped for a link, below "2.2.0.partial"
    int status;
    bool file = false;  // a file not yet written: a link to the user's file put at its name
  };
  const std::vector<Case> cases = {
      {"unpacked, one level, its files not yet written", false, "unpacked-folder-made#1", "unpacked/lib",
       kStatusArchive},
      {"unpacked, one level, a folder inside not yet made", false, "unpacked-folder-made#2", "unpacked/res",
       kStatusArchive},
      {"unpacked, two levels", false, "unpacked-folder-made#3", "unpacked/res/icons", kStatusArchive},
      {"unpacked, a file itself", false, "unpacked-folder-made#3", "unpacked/lib/libQENSdk.so", kStatusArchive,
       true},
      {"copied, one level", true, "copied-folder-made#1", "2.2.0/res", 1019 & 0xFF},
      {"copied, two levels", true, "copied-folder-made#2", "2.2.0/res/icons", 1019 & 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string swapped = company + "/Tellurion/2.2.0.partial/" + c.folder;
    StoppingBroker broker(arguments(c.compatible), c.checkpoint);
    ASSERT_TRUE(broker.stopped());
    if (c.file) {
      fs::create_symlink(outside + "/keep.txt", swapped);
    } else {
      ASSERT_TRUE(fs::is_directory(fs::symlink_status(swapped)));
      fs::rename(swapped, company + "/moved-away");
      fs::create_directory_symlink(outside, swapped);
    }

    const RunResult r = broker.finish();

    EXPECT_EQ(r.exitStatus, c.status) << r.output;
    EXPECT_EQ(treeWithContents(outside), outsideBefore);
    EXPECT_FALSE(fs::exists(fs::symlink_status(next)));
    EXPECT_TRUE(fs::exists(archive));
    fs::remove_all(company + "/moved-away");
    fs::remove_all(next);
    makeOutside();
  }
}

// Fails if the broker removes its staging folder by name at its end without checking that the
// name still leads to the folder it worked in: a folder of someone else's that took the name
// meanwhile was removed with everything in it.
TEST_F(BrokerLinksTest, AFolderThatTookTheStagingFoldersNameIsLeftAsItIs) {
  const std::string partial = company + "/Tellurion/2.2.0.partial";
  for (const char* checkpoint : {"staged", "tree-whole", "sharing-old-removed"}) {
    SCOPED_TRACE(checkpoint);
    StoppingBroker broker(arguments(), checkpoint);
    ASSERT_TRUE(broker.stopped());
    fs::rename(partial, root + "/moved-away");
    writeFile(partial + "/someone-elses.txt", "not the broker's");

    const RunResult r = broker.finish();

    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(listTree(partial), std::vector<std::string>{"someone-elses.txt"});
    EXPECT_EQ(tltest::readFile(next + "npTellurion.so"), "new plug-in");
    fs::remove_all(partial);
    fs::remove_all(root + "/moved-away");
    fs::remove_all(next);
  }
}

// The rows of the list of the broker's steps in docs/LINUX.md that carry a swap trial: the
// checkpoint and the folder (below the company folder) swapped there.
struct SwapTrial {
  std::string step;
  std::string checkpoint;
  std::string folder;
};
std::vector<SwapTrial> listedSwapTrials() {
  std::ifstream doc(LINUX_DOC_PATH);
  const std::regex row(R"(^\| ([0-9]+\. [^|]*) \|.*\| `([a-z-]+)` `([^`]+)` \|$)");
  std::vector<SwapTrial> trials;
  std::smatch match;
  for (std::string line; std::getline(doc, line);) {
    if (std::regex_match(line, match, row)) trials.push_back({match[1], match[2], match[3]});
  }
  return trials;
}

// Every link below `folder` (not followed).
std::vector<std::string> linksIn(const std::string& folder) {
  std::vector<std::string> links;
  if (!fs::is_directory(fs::symlink_status(folder))) return links;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_symlink()) links.push_back(entry.path().string());
  }
  return links;
}

// Fails if a step of the broker that docs/LINUX.md lists holds its folder otherwise than by the
// descriptor the list says: the folder swapped for a link at the step's checkpoint led a write or
// a removal into the user's folder, or the link was installed. Walks the list's rows, each on a
// compatible update of 2.2.0 over an earlier 2.2.0 and its content-sharing plug-in.
TEST_F(BrokerLinksTest, EveryStepOfTheListHoldsItsFolderAgainstALink) {
  const std::vector<SwapTrial> trials = listedSwapTrials();
  ASSERT_GE(trials.size(), 9u) << "the list of steps in " << LINUX_DOC_PATH;
  const std::string sharing = company + "/DXQplugin/2.2.0";
  for (const SwapTrial& trial : trials) {
    SCOPED_TRACE(trial.step + " at " + trial.checkpoint);
    writeFile(next + "npTellurion.so", "old 2.2.0 plug-in");
    writeFile(sharing + "/npDXQplugin.so", "old sharing plug-in");
    const std::string swapped = company + "/" + trial.folder;
    StoppingBroker broker(arguments(/*compatible=*/true), trial.checkpoint);
    ASSERT_TRUE(broker.stopped());
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(swapped))) << swapped;
    fs::rename(swapped, root + "/moved-away");
    fs::create_directory_symlink(outside, swapped);

    const RunResult r = broker.finish();

    EXPECT_EQ(treeWithContents(outside), outsideBefore) << r.output;
    EXPECT_FALSE(fs::is_symlink(next));
    EXPECT_FALSE(fs::is_symlink(sharing));
    EXPECT_EQ(linksIn(next), std::vector<std::string>{});
    EXPECT_EQ(linksIn(sharing), std::vector<std::string>{});
    if (fs::is_symlink(swapped)) fs::remove(swapped);
    fs::remove_all(root + "/moved-away");
    fs::remove_all(next);
    fs::remove_all(sharing);
    fs::remove_all(company + "/Tellurion/2.2.0.partial");
    makeOutside();
  }
}

}  // namespace
