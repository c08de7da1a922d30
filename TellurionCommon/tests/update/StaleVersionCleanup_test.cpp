// The stale-version clean-up against a candidate swapped for a link between the look at it and
// its lock. Real folders in this process; the test program's flock() (linked in place of the C
// library's with --wrap) lets the swap run between the lock's open and its flock, where a
// clean-up that works by path has looked at a real folder and then acts through the link.
#include "StaleVersionCleanup.h"
#include "../common/FlockSeam.h"

#include "TempFolder.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

using tltest::gBeforeNextFlock;

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << content;
}

// Every item below `folder` (links not followed) with a file's content, to compare before and after.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> items;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    const std::string relative = entry.path().lexically_relative(folder).string();
    items[relative] = entry.is_regular_file() ? tltest::readFile(entry.path().string()) : "<folder>";
  }
  return items;
}

// Fails if the clean-up locks or removes a candidate by its path after looking at it: swapped for
// a link to a folder outside between the look and the lock, it made "<outside>/.inuse" and
// deleted the outside folder's plug-in file (an older version) or took the link for a free
// installation folder. A candidate swapped so is left alone, and so is the folder it was: it is
// no longer in the product folder.
TEST(StaleVersionCleanup, ACandidateSwappedForALinkBeforeItsLockIsLeftAlone) {
  for (const char* candidate : {"2.0.0", "2.0.0.partial"}) {
    SCOPED_TRACE(candidate);
    const tltest::TempFolder root("stale-swap");
    const fs::path product = fs::path(root.path()) / "Tellurion";
    const fs::path outside = fs::path(root.path()) / "outside";
    writeFile(product / "2.1.0" / "npTellurion.so", "running");
    writeFile(product / candidate / "npTellurion.so", "stale");
    writeFile(product / candidate / "lib" / "libQENSdk.so", "stale sdk");
    writeFile(outside / "npTellurion.so", "not ours");
    writeFile(outside / "keep" / "file", "not ours either");
    const std::map<std::string, std::string> outsideBefore = snapshot(outside);
    const fs::path movedAway = fs::path(root.path()) / "moved-away";
    gBeforeNextFlock = [&] {
      fs::rename(product / candidate, movedAway);
      fs::create_directory_symlink(outside, product / candidate);
    };

    (void)tlupdate::removeStaleVersions(product / "2.1.0", "npTellurion.so", [](TLLogLevel, const std::string&) {});

    EXPECT_FALSE(gBeforeNextFlock) << "the clean-up took no lock";
    EXPECT_EQ(snapshot(outside), outsideBefore);
    EXPECT_TRUE(fs::is_symlink(product / candidate));
    EXPECT_EQ(tltest::readFile((movedAway / "npTellurion.so").string()), "stale");
    EXPECT_EQ(tltest::readFile((movedAway / "lib" / "libQENSdk.so").string()), "stale sdk");
    EXPECT_EQ(tltest::readFile((product / "2.1.0" / "npTellurion.so").string()), "running");
  }
}

}  // namespace
