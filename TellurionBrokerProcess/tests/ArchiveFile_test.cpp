// The archive's reader answers reads at any offset an archive's records can name: those come from
// the archive, so an offset may lie anywhere up to the top of the 64-bit range. Its copy read once
// answers the bytes that were checked, whatever happens to the file or to the copy afterwards.
#include "ArchiveFile.h"
#include "BrokerTestSupport.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>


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

// The descriptors of this process that lead to a memory file (a memfd), as /proc shows them to
// any program of the same user.
std::vector<std::string> memoryFilesOfThisProcess() {
  std::vector<std::string> found;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().rfind("/memfd:", 0) == 0) found.push_back(entry.path().string());
  }
  return found;
}

// Fails if what readOnce() answers can still change after the read: a later write into the file,
// or its cut, reaching the reads (the copy read the file again or was none); if the sink saw
// other bytes than the copy holds, or a file over the bound was copied; or if a program that
// opens the copy through /proc while its pieces reach the sink can still write into it or cut
// it (the copy was digested before it was sealed, or never sealed).
TEST(ArchiveFileTest, ACopyReadOnceAnswersWhatItsSinkSawWhateverHappensLater) {
  using broker::platform::ArchiveFile;
  const std::string path = tltest::makeTempDir("archive-file") + "/download.vz";
  // Pieces of the copy and a part piece.
  const std::string content = tltest::randomBytes(2 * ArchiveFile::kDigestPieceBytes + 12345);
  brokertest::writeFile(path, content);
  std::string seen;
  std::size_t copiesTried = 0;
  ArchiveFile::Failure failure = ArchiveFile::Failure::Open;
  int error = 0;
  std::unique_ptr<ArchiveFile> file = ArchiveFile::readOnce(
      path, content.size(),
      [&](const char* data, std::size_t size) {
        if (seen.empty()) {
          for (const std::string& copy : memoryFilesOfThisProcess()) {
            const tl::platform::UniqueFd other(::open(copy.c_str(), O_WRONLY | O_CLOEXEC));
            if (!other.valid()) continue;
            ++copiesTried;
            EXPECT_LT(::pwrite(other.get(), "hostile", 7, 0), 0) << copy;
            EXPECT_NE(::ftruncate(other.get(), 0), 0) << copy;
          }
        }
        seen.append(data, size);
      },
      failure, error);
  ASSERT_TRUE(file) << static_cast<int>(failure) << " " << error;
  EXPECT_TRUE(seen == content);
  EXPECT_GT(copiesTried, 0u) << "no memory file to open through /proc";

  brokertest::writeFile(path, "rewritten in place and cut");

  std::string read(content.size() + 1, '\0');
  ASSERT_EQ(file->readDirect(0, read.data(), read.size(), error), static_cast<std::int64_t>(content.size()));
  read.resize(content.size());
  EXPECT_TRUE(read == content);
  EXPECT_EQ(file->size(), content.size());
  char piece[16] = {};
  ASSERT_EQ(file->readAt(content.size() - 8, piece, sizeof piece, error), 8);
  EXPECT_EQ(std::string(piece, 8), content.substr(content.size() - 8));

  brokertest::writeFile(path, content);
  EXPECT_FALSE(ArchiveFile::readOnce(path, content.size() - 1, [](const char*, std::size_t) {}, failure, error));
  EXPECT_EQ(failure, ArchiveFile::Failure::TooLarge);
  EXPECT_EQ(error, EFBIG);
}

}  // namespace
