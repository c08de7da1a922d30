// The staging folder against its name swapped between the folder's open and its lock. Real
// folders in this process; the test program's flock() (linked in place of the C library's with
// --wrap) lets the swap run between the lock's open and its flock, where a broker has opened the
// folder of that name and is about to lock and empty what it opened.
#include "VersionStaging.h"
#include "BrokerTestSupport.h"
#include "FlockSeam.h"
#include "StaleVersionCleanup.h"
#include "VersionFolderLock.h"

#include "TempFolder.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using brokertest::writeFile;
using tltest::gBeforeNextFlock;

namespace fs = std::filesystem;

namespace {

// Fails if the staging folder is taken as the broker's once it is locked, without checking that
// it still has its name: the folder it opened, moved away meanwhile under another name, is no
// longer "<version>.partial" (no clean-up or broker finds it there), and emptying it removed a
// stranger's files. Whatever took the name (another folder, a link to a folder outside) is left
// as it is.
TEST(VersionStaging, AFolderThatLostItsNameBeforeItsLockIsNotTakenOver) {
  struct Case {
    const char* what;
    bool link;  // the name taken by a link to a folder outside, else by another folder
  };
  for (const Case& swap : {Case{"another folder", false}, Case{"a link", true}}) {
    SCOPED_TRACE(swap.what);
    const tltest::TempFolder root("staging-swap");
    const fs::path product = fs::path(root.path()) / "Tellurion";
    const fs::path staging = product / "2.2.0.partial";
    const fs::path movedAway = fs::path(root.path()) / "moved-away";
    const fs::path outside = fs::path(root.path()) / "outside";
    writeFile((staging / "2.2.0" / "npTellurion.so").string(), "a stranger's");
    writeFile((outside / "keep").string(), "not ours");
    gBeforeNextFlock = [&] {
      fs::rename(staging, movedAway);
      if (swap.link) {
        fs::create_directory_symlink(outside, staging);
      } else {
        writeFile((staging / "other").string(), "the new holder's");
      }
    };

    {
      broker::VersionStaging folder(product / "2.2.0");
      std::string detail;
      EXPECT_FALSE(folder.open(detail));
      EXPECT_EQ(detail, staging.string() + " was replaced while it was opened");
    }

    EXPECT_FALSE(gBeforeNextFlock) << "the staging folder took no lock";
    EXPECT_EQ(tltest::readFile((movedAway / "2.2.0" / "npTellurion.so").string()), "a stranger's");
    EXPECT_EQ(fs::is_symlink(staging), swap.link);
    EXPECT_EQ(tltest::readFile((outside / "keep").string()), "not ours");
    if (!swap.link) {
      EXPECT_EQ(tltest::readFile((staging / "other").string()), "the new holder's");
    }
  }
}

// Fails if a staging folder that a killed broker left, and that a clean-up removes between the
// next broker's open of it and its lock, fails that broker ("cannot be locked: No such file or
// directory": its lock file cannot be made in a folder that is gone) instead of being left to
// the clean-up while the broker makes a folder of its own.
TEST(VersionStaging, ALeftFolderThatACleanupRemovesBeforeItsLockMakesWayForANewOne) {
  const tltest::TempFolder root("staging-cleanup");
  const fs::path product = fs::path(root.path()) / "Tellurion";
  const fs::path staging = product / "2.2.0.partial";
  writeFile((product / "2.1.0" / "npTellurion.so").string(), "running");
  writeFile((staging / "2.2.0" / "npTellurion.so").string(), "left by a killed broker");
  bool cleaned = false;
  gBeforeNextFlock = [&] {
    cleaned = tlupdate::removeStaleVersions(product / "2.1.0", "npTellurion.so", [](TLLogLevel, const std::string&) {});
  };

  {
    broker::VersionStaging folder(product / "2.2.0");
    std::string detail;
    EXPECT_TRUE(folder.open(detail)) << detail;

    EXPECT_FALSE(gBeforeNextFlock) << "the staging folder took no lock";
    EXPECT_TRUE(cleaned);
    tl::platform::OpenFolder productFolder;
    int error = 0;
    ASSERT_TRUE(productFolder.open(product.string(), error));
    EXPECT_TRUE(productFolder.holds("2.2.0.partial", folder.folder()));
    EXPECT_FALSE(fs::exists(staging / "2.2.0"));
  }
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(product), fs::directory_iterator()),
            std::vector<fs::path>{product / "2.1.0"});
}

}  // namespace
