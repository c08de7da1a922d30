// The update archive's writer: the file and the digest off the browser's thread.
#include "ArchiveWriter.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

// Fails if pieces are lost, repeated or reordered on their way to the writing thread, if the
// digest is made of other bytes than the file's, or if the appending thread stalls once all
// pieces wait for the disk: the archive spans many more pieces than there are, in browser-sized
// blocks that never line up with a piece, and ends in a part piece.
TEST(ArchiveWriter, FileAndDigestHoldEveryByteInOrder) {
  const std::string folder = tltest::makeTempDir("archive-writer");
  const std::string path = folder + "/download.vz";
  const std::string archive = tltest::randomBytes(3 * ArchiveWriter::kPieces * ArchiveWriter::kPieceBytes + 12345);
  constexpr std::size_t kBlockBytes = 16381;

  ArchiveWriter writer(path);
  std::string error;
  ASSERT_TRUE(writer.open(error)) << error;
  for (std::size_t at = 0; at < archive.size(); at += kBlockBytes) {
    writer.append(archive.data() + at, std::min(kBlockBytes, archive.size() - at));
  }
  tlupdate::Digest digest{};
  ASSERT_TRUE(writer.finish(digest, error)) << error;

  EXPECT_TRUE(tltest::readFile(path) == archive);
  tlupdate::Digest expected{};
  int readError = 0;
  ASSERT_TRUE(tlupdate::ArchiveDigest::ofFile(path, expected, readError));
  EXPECT_EQ(digest, expected);
  std::filesystem::remove_all(folder);
}

// Fails if a file that cannot be made or written passes for saved, if the failure loses its
// reason, or if the browser's thread hangs once the writing thread has stopped on an error (the
// device fills at the first piece while far more data follows).
TEST(ArchiveWriter, FailuresAreReportedAndNothingHangs) {
  const std::string folder = tltest::makeTempDir("archive-writer");
  std::string error;
  {
    ArchiveWriter writer(folder);  // a folder cannot be opened as a file
    EXPECT_FALSE(writer.open(error));
    EXPECT_EQ(error, "cannot open " + folder + " (Is a directory)");
  }
  {
    ArchiveWriter writer("/dev/full");
    ASSERT_TRUE(writer.open(error)) << error;
    const std::string block = tltest::randomBytes(64 * 1024);
    for (std::size_t i = 0; i < 4 * ArchiveWriter::kPieces * ArchiveWriter::kPieceBytes / block.size(); ++i) {
      writer.append(block.data(), block.size());
    }
    tlupdate::Digest digest{};
    error.clear();
    EXPECT_FALSE(writer.finish(digest, error));
    EXPECT_EQ(error, "cannot write /dev/full (No space left on device)");
  }
  {
    // Dropped before its end (the page went away): the thread is stopped and joined.
    ArchiveWriter writer(folder + "/abandoned.vz");
    ASSERT_TRUE(writer.open(error)) << error;
    const std::string block = tltest::randomBytes(ArchiveWriter::kPieceBytes + 1);
    writer.append(block.data(), block.size());
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
