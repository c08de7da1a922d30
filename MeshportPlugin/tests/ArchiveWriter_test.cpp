// The update archive's writer: the file and the digest off the browser's thread.
#include "ArchiveWriter.h"

#include "TestEnvironment.h"
#include "UniqueFd.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Fails if pieces are lost, repeated or reordered on their way to the writing thread, if the
// digest is made of other bytes than the file's, if a last piece is dropped for being short (one
// byte after whole pieces included), or if the appending thread stalls once all pieces wait for
// the disk: archives of sizes around the piece size and spanning many more pieces than there are,
// in browser-sized blocks that never line up with a piece.
TEST(ArchiveWriter, FileAndDigestHoldEveryByteInOrder) {
  constexpr std::size_t kPiece = ArchiveWriter::kPieceBytes;
  constexpr std::size_t kAll = ArchiveWriter::kPieces * kPiece;
  struct Case {
    const char* name;
    std::size_t size;
  };
  const Case cases[] = {
      {"empty", 0},
      {"one byte", 1},
      {"one byte short of a piece", kPiece - 1},
      {"one piece", kPiece},
      {"one piece and one byte", kPiece + 1},
      {"every piece and one byte", kAll + 1},
      {"many pieces and a part piece", 3 * kAll + 12345},
  };
  const std::string folder = tltest::makeTempDir("archive-writer");
  const std::string path = folder + "/download.vz";
  constexpr std::size_t kBlockBytes = 16381;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = tltest::randomBytes(c.size);
    const tl::platform::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(file.valid()) << std::strerror(errno);
    ArchiveWriter writer(path);
    std::string error;
    ASSERT_TRUE(writer.open(file.get(), error)) << error;
    for (std::size_t at = 0; at < archive.size(); at += kBlockBytes) {
      writer.append(archive.data() + at, std::min(kBlockBytes, archive.size() - at));
    }
    tlupdate::Digest digest{};
    ASSERT_TRUE(writer.finish(digest, error)) << error;

    const std::string saved = tltest::readFile(path);
    EXPECT_EQ(saved.size(), archive.size());
    EXPECT_TRUE(saved == archive);
    tlupdate::Digest expected{};
    int readError = 0;
    ASSERT_TRUE(tlupdate::ArchiveDigest::ofFile(path, expected, readError));
    EXPECT_EQ(digest, expected);
  }
  std::filesystem::remove_all(folder);
}

// Fails if an abandoned writer goes on writing what was queued, or what is appended after, to a
// disk that has stalled (a pipe nobody reads yet stands for it): only the piece already in its
// write may still arrive, and dropping the writer then returns once that write ends.
TEST(ArchiveWriter, AnAbandonedWriterWritesNoQueuedPiece) {
  const std::string folder = tltest::makeTempDir("archive-writer");
  const std::string path = folder + "/download.vz";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Open for reading first, so that the writing end's open finds a reader and does not wait.
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  tl::platform::UniqueFd pipe(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(pipe.valid()) << std::strerror(errno);
  auto writer = std::make_unique<ArchiveWriter>(path);
  std::string error;
  ASSERT_TRUE(writer->open(pipe.get(), error)) << error;
  ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);

  // The pipe holds far less than a piece: the first piece stays in its write, the others queue.
  const std::string piece = tltest::randomBytes(ArchiveWriter::kPieceBytes);
  for (std::size_t i = 0; i + 1 < ArchiveWriter::kPieces; ++i) writer->append(piece.data(), piece.size());
  writer->abandon();
  writer->append(piece.data(), piece.size());
  std::size_t arrived = 0;
  std::thread disk([&]() {
    std::vector<char> buffer(1 << 16);
    ssize_t got = 0;
    while ((got = ::read(reader, buffer.data(), buffer.size())) > 0) arrived += static_cast<std::size_t>(got);
  });
  writer.reset();  // the writing thread has ended: the file is closed, and the disk sees its end
  pipe.reset();
  disk.join();
  ::close(reader);

  EXPECT_LE(arrived, ArchiveWriter::kPieceBytes);
  std::filesystem::remove_all(folder);
}

// Fails if a file that cannot be written passes for saved, if the failure loses its reason, or if
// the browser's thread hangs once the writing thread has stopped on an error (the device fills at
// the first piece while far more data follows).
TEST(ArchiveWriter, FailuresAreReportedAndNothingHangs) {
  const std::string folder = tltest::makeTempDir("archive-writer");
  std::string error;
  {
    ArchiveWriter writer(folder + "/download.vz");
    EXPECT_FALSE(writer.open(-1, error));
    EXPECT_EQ(error, "cannot open " + folder + "/download.vz (Bad file descriptor)");
  }
  {
    const tl::platform::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.valid()) << std::strerror(errno);
    ArchiveWriter writer("/dev/full");
    ASSERT_TRUE(writer.open(full.get(), error)) << error;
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
    const tl::platform::UniqueFd file(
        ::open((folder + "/abandoned.vz").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(file.valid()) << std::strerror(errno);
    ArchiveWriter writer(folder + "/abandoned.vz");
    ASSERT_TRUE(writer.open(file.get(), error)) << error;
    const std::string block = tltest::randomBytes(ArchiveWriter::kPieceBytes + 1);
    writer.append(block.data(), block.size());
  }
  std::filesystem::remove_all(folder);
}

// The disk as a pipe that nobody reads yet, at the archive's path: the writer's first piece stays
// in its write, and the test closes the reader to make that write fail. The writer learns of the
// lost reader from its write's error, not from a signal.
class ArchiveWriterOnPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = tltest::makeTempDir("archive-writer");
    path = folder + "/download.vz";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    pipe.reset(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(pipe.valid()) << std::strerror(errno);
    previous = std::signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    closeReader();
    std::signal(SIGPIPE, previous);
    std::filesystem::remove_all(folder);
  }
  void closeReader() {
    if (reader >= 0) ::close(reader);
    reader = -1;
  }
  // Opens `writer` and gives it one piece less than it has: the first stays in its write, the
  // others are queued, and the next piece must wait.
  void fillEveryPiece(ArchiveWriter& writer) {
    std::string error;
    ASSERT_TRUE(writer.open(pipe.get(), error)) << error;
    for (std::size_t i = 0; i + 1 < ArchiveWriter::kPieces; ++i) writer.append(piece.data(), piece.size());
  }

  std::string folder, path;
  int reader = -1;
  tl::platform::UniqueFd pipe;  // the writing end, which the writers write to; outlives them
  void (*previous)(int) = SIG_DFL;
  const std::string piece = tltest::randomBytes(ArchiveWriter::kPieceBytes);
};

// Fails if the browser's thread waits for a free piece after the writer has failed: a failed
// writer keeps no piece, so none comes back. The reader goes away while the first piece is in its
// write and every other piece is queued; one more piece then has to wait, and must return.
TEST_F(ArchiveWriterOnPipe, AppendReturnsWhenTheWriterFailsWithEveryPieceQueued) {
  ArchiveWriter writer(path);
  ASSERT_NO_FATAL_FAILURE(fillEveryPiece(writer));
  closeReader();

  writer.append(piece.data(), piece.size());
  writer.append(piece.data(), piece.size());

  tlupdate::Digest digest{};
  std::string error;
  EXPECT_FALSE(writer.finish(digest, error));
  EXPECT_EQ(error, "cannot write " + path + " (Broken pipe)");
}

// Whether thread `tid` of this process sleeps in the kernel (as in a wait on a condition).
bool asleep(pid_t tid) {
  const std::string stat = tltest::readFile("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// Fails if the writing thread, stopping on a failed write, does not wake the browser's thread
// that already waits in append() for a free piece: no piece comes back from a failed writer, so
// that thread would wait for ever. Unlike the test above, the reader goes only once append()
// waits.
TEST_F(ArchiveWriterOnPipe, AnAppendAlreadyWaitingWakesWhenTheWriteFails) {
  auto writer = std::make_unique<ArchiveWriter>(path);
  ASSERT_NO_FATAL_FAILURE(fillEveryPiece(*writer));
  // A full pipe: the writing thread is inside its write and holds no lock.
  const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
  ASSERT_TRUE(tltest::waitUntil([&] {
    int queued = 0;
    return ::ioctl(reader, FIONREAD, &queued) == 0 && queued >= capacity;
  }));

  std::atomic<pid_t> appender{0};
  std::atomic<bool> returned{false};
  std::thread browser([&] {
    appender = static_cast<pid_t>(::syscall(SYS_gettid));
    writer->append(piece.data(), piece.size());
    returned = true;
  });
  EXPECT_TRUE(tltest::waitUntil([&] { return appender.load() != 0 && (asleep(appender.load()) || returned.load()); }));
  EXPECT_FALSE(returned.load());  // waiting for a free piece
  closeReader();

  const bool woken = tltest::waitUntil([&] { return returned.load(); });
  EXPECT_TRUE(woken);
  if (!woken) {
    // Never woken: the thread and the writer it waits in stay as they are, so the other tests
    // still run.
    browser.detach();
    (void)writer.release();
    (void)pipe.release();
    return;
  }
  browser.join();
  tlupdate::Digest digest{};
  std::string error;
  EXPECT_FALSE(writer->finish(digest, error));
  EXPECT_EQ(error, "cannot write " + path + " (Broken pipe)");
}

}  // namespace
