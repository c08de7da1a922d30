#pragma once

// The broker tests that run on each kind of file system the company folder may lie on.
#include "BrokerFixture.h"
#include "FlaglessMount.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <unistd.h>

namespace brokertest {

// Where the company folder lies: as the temporary folder is (a file system that swaps folders in
// one step), or on a FUSE mount that takes no rename flags, where the broker places folders with
// plain renames; that mount with `hard_remove` (a file removed while open goes at once) or without
// it (it stays hidden in its folder until its last close, as on NFS).
enum class FileSystem { Native, Flagless, FlaglessHiddenFiles };

class BrokerOnFileSystemTest : public BrokerTest, public ::testing::WithParamInterface<FileSystem> {
 protected:
  void SetUp() override {
    BrokerTest::SetUp();
    if (GetParam() == FileSystem::Native) return;
    mount.emplace(root, GetParam() == FileSystem::Flagless);
    if (::geteuid() != 0) GTEST_SKIP() << mount->problem();
    ASSERT_EQ(mount->problem(), "");
  }
  void TearDown() override {
    mount.reset();
    BrokerTest::TearDown();
  }
  bool flagless() const { return GetParam() != FileSystem::Native; }

  std::optional<FlaglessMount> mount;
};

inline std::string fileSystemName(const ::testing::TestParamInfo<FileSystem>& param) {
  switch (param.param) {
    case FileSystem::Native: return "Native";
    case FileSystem::Flagless: return "WithoutRenameFlags";
    case FileSystem::FlaglessHiddenFiles: return "WithoutRenameFlagsNorHardRemove";
  }
  return "";
}

}  // namespace brokertest
