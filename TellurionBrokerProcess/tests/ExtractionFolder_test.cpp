// The extraction works relative to the folder it unpacks into, which it holds open, and answers
// its outcome: the process that runs it keeps its working folder, and a folder that cannot be
// entered is an outcome for the caller to decide on. Real archives and folders, in this process.
#include "ArchiveExtractor.h"
#include "BrokerTestSupport.h"
#include "ExitCodes.h"
#include "InstallSteps.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace brokertest;

namespace {

// Puts the working folder back whatever the test does with it.
class WorkingFolderGuard {
 public:
  WorkingFolderGuard() : mFolder(fs::current_path()) {}
  ~WorkingFolderGuard() { fs::current_path(mFolder); }
  WorkingFolderGuard(const WorkingFolderGuard&) = delete;
  WorkingFolderGuard& operator=(const WorkingFolderGuard&) = delete;

 private:
  fs::path mFolder;
};

// Fails if the extraction changes the process's working folder (it changed into the folder it
// unpacked into and never back, and the install step then into the new version folder), or if it
// ends the process when that folder cannot be entered (std::exit(-1) from inside the extraction
// ended whatever process ran it), or if it follows a link put in place of that folder.
TEST(ExtractionFolderTest, TheExtractionKeepsTheWorkingFolderAndAnswersItsOutcome) {
  const WorkingFolderGuard guard;
  const tltest::TempFolder root("extraction-folder");
  const std::string archive = root.path() + "/download.vz";
  writeZip(archive, {{"npTellurion.so", "plug-in"}, {"lib/libQENSdk.so", "sdk"}});
  const std::string working = root.path() + "/working";
  const std::string elsewhere = root.path() + "/elsewhere";
  fs::create_directories(working);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, root.path() + "/link");
  fs::create_directories(root.path() + "/new");
  fs::current_path(working);
  struct Case {
    const char* name;
    std::string folder;
    int result;
  };
  const std::vector<Case> cases = {
      {"a new folder", root.path() + "/new", broker::kSuccess},
      {"a missing folder", root.path() + "/missing", broker::kCannotEnterFolder},
      {"a link to a folder", root.path() + "/link", broker::kCannotEnterFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);

    EXPECT_EQ(broker::extractArchive({"unzip", "-x", archive, "-d", c.folder}), c.result);

    EXPECT_EQ(fs::current_path(), working);
    EXPECT_TRUE(fs::is_empty(working));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    if (c.result == broker::kSuccess) {
      EXPECT_EQ(listTree(c.folder), (std::vector<std::string>{"lib/", "lib/libQENSdk.so", "npTellurion.so"}));
    }
  }

  // The install step, which puts the unpacked tree into place as the new version folder.
  const std::string product = root.path() + "/Tellurion/";
  fs::create_directories(product);
  EXPECT_EQ(broker::extractVZfile(product + "2.2.0/", archive), broker::kSuccess);
  EXPECT_EQ(fs::current_path(), working);
  EXPECT_EQ(listTree(product + "2.2.0"), (std::vector<std::string>{"lib/", "lib/libQENSdk.so", "npTellurion.so"}));
}

}  // namespace
