// The extraction step's limits, injected in the test so that they are reached without writing
// gigabytes: real archives, real folders, in this process.
#include "BrokerTestSupport.h"
#include "ExitCodes.h"
#include "InstallSteps.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

namespace fs = std::filesystem;
using namespace brokertest;

namespace {

// Fails if an archive is unpacked although its declared total passes the byte limit or would
// leave less free space than the margin, if such a refusal leaves any of its files (or the folder
// it was unpacked into first) behind, or if an archive within the limits is refused; or if the
// step deletes the archive, refused or installed: the step alone places no content-sharing
// plug-in, and an archive deleted before that is placed leaves nothing to install it from.
TEST(ExtractionLimitsTest, TotalSizeAndFreeSpaceBoundTheExtraction) {
  const fs::path previousFolder = fs::current_path();
  const std::string product = tltest::makeTempDir("limits") + "/Tellurion";
  const std::string archive = product + "/../download.vz";
  fs::create_directories(product);
  // Random data does not shrink: the archive is as large as its content, far within 200 times.
  writeZip(archive, {{"npTellurion.so", tltest::randomBytes(600)}, {"lib/libQENSdk.so", tltest::randomBytes(600)}});
  broker::ExtractionLimits total;
  total.maxTotalBytes = 1199;
  broker::ExtractionLimits space;
  space.minFreeBytesLeft = std::numeric_limits<std::uint64_t>::max() / 2;
  broker::ExtractionLimits exact;
  exact.maxTotalBytes = 1200;
  struct Case {
    const char* name;
    broker::ExtractionLimits limits;
    int result;
  };
  const std::vector<Case> cases = {
      {"one byte over the total", total, broker::kCannotOpenArchive},
      {"less free space than the margin", space, broker::kCannotOpenArchive},
      {"exactly the total", exact, broker::kSuccess},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string version = "2.2." + std::to_string(round++);
    const std::string copy = archive + version;
    fs::copy_file(archive, copy);

    EXPECT_EQ(broker::extractVZfile(product + "/" + version + "/", copy, c.limits), c.result);

    const bool installed = c.result == broker::kSuccess;
    EXPECT_TRUE(fs::exists(copy));
    const std::vector<std::string> whole = {"lib/", "lib/libQENSdk.so", "npTellurion.so"};
    if (installed) {
      EXPECT_EQ(listTree(product + "/" + version), whole);
    } else {
      EXPECT_FALSE(fs::exists(product + "/" + version));
    }
    EXPECT_FALSE(fs::exists(product + "/" + version + ".partial"));
  }
  fs::current_path(previousFolder);
  fs::remove_all(fs::path(product).parent_path());
}

}  // namespace
