// The archive's reader answers reads at any offset an archive's records can name: those come from
// the archive, so an offset may lie anywhere up to the top of the 64-bit range.
#include "ArchiveFile.h"
#include "BrokerTestSupport.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

// Fails if a read near the top of the range is matched to a window because the offset plus the
// size wraps around: the copy then starts before the window's buffer (the sanitizer build stops
// there) instead of the read finding nothing.
TEST(ArchiveFileTest, AReadPastTheEndFindsNothingWhereverItStarts) {
  const std::string path = tltest::makeTempDir("archive-file") + "/download.vz";
  const std::string content(64, 'a');
  brokertest::writeFile(path, content);
  int error = 0;
  std::unique_ptr<broker::platform::ArchiveFile> file = broker::platform::ArchiveFile::open(path, error);
  ASSERT_TRUE(file) << error;
  char window[16] = {};
  ASSERT_EQ(file->readAt(0, window, sizeof window, error), 16);  // a window now holds the file

  constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
  for (const std::uint64_t offset : {std::uint64_t{64}, std::uint64_t{1} << 40, kTop - 13, kTop}) {
    SCOPED_TRACE(offset);
    char data[16] = {};
    EXPECT_LE(file->readAt(offset, data, sizeof data, error), 0);
    EXPECT_EQ(std::string(data, sizeof data), std::string(sizeof data, '\0'));
  }
  // What lies inside the file still reads as before, from its window.
  char tail[8] = {};
  EXPECT_EQ(file->readAt(56, tail, sizeof tail, error), 8);
  EXPECT_EQ(std::string(tail, sizeof tail), std::string(8, 'a'));
}

}  // namespace
