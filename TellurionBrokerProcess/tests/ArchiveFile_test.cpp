// The archive's reader answers reads at any offset an archive's records can name: those come from
// the archive, so an offset may lie anywhere up to the top of the 64-bit range. Its copy read once
// answers the bytes that were checked, whatever happens to the file or to the copy afterwards.
#include "ArchiveFile.h"
#include "BrokerTestSupport.h"
#include "InstallCheckpoints.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// What this test program does at a checkpoint of the broker's code (nothing when empty).
std::function<void(broker::Checkpoint)> gAtCheckpoint;
}  // namespace

// In place of the library's, which does nothing: the tests' own step at a checkpoint.
void broker::passCheckpoint(Checkpoint point) {
  if (gAtCheckpoint) gAtCheckpoint(point);
}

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

// Fails if what readOnce() answers can still change after the read: a later write into the file,
// or its cut, reaching the reads (the copy read the file again or was none); if the sink saw
// other bytes than the copy holds, or a file over the bound was copied; or if the copy lies in
// memory where the archive's folder takes a copy on disk.
TEST(ArchiveFileTest, ACopyReadOnceAnswersWhatItsSinkSawWhateverHappensLater) {
  using broker::platform::ArchiveFile;
  const std::string path = tltest::makeTempDir("archive-file") + "/download.vz";
  // Pieces of the copy and a part piece.
  const std::string content = tltest::randomBytes(2 * ArchiveFile::kDigestPieceBytes + 12345);
  brokertest::writeFile(path, content);
  std::string seen;
  ArchiveFile::Failure failure = ArchiveFile::Failure::Open;
  ArchiveFile::CopyPlace place;
  int error = 0;
  std::unique_ptr<ArchiveFile> file = ArchiveFile::readOnce(
      path, {content.size(), content.size()}, [&](const char* data, std::size_t size) { seen.append(data, size); },
      place, failure, error);
  ASSERT_TRUE(file) << static_cast<int>(failure) << " " << error;
  EXPECT_TRUE(seen == content);
  EXPECT_FALSE(place.inMemory) << std::strerror(place.unnamedFileError);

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
  EXPECT_FALSE(ArchiveFile::readOnce(path, {content.size() - 1, content.size()}, [](const char*, std::size_t) {},
                                     place, failure, error));
  EXPECT_EQ(failure, ArchiveFile::Failure::TooLarge);
  EXPECT_EQ(error, EFBIG);
}

// Fails if an archive that grows over its bound while it is copied is accepted cut at the bound
// (the copy asked for no byte past it, so saw none): it was then refused later, by its records,
// with a reason that said nothing of its size. The file is within its bound when its size is
// taken and grows past it before the copy, with the copy on disk or in memory.
TEST(ArchiveFileTest, AnArchiveThatGrowsOverItsBoundWhileCopiedIsRefused) {
  using broker::platform::ArchiveFile;
  struct Case {
    const char* name;
    std::string folder;
    ArchiveFile::Bounds bounds;
    ArchiveFile::Failure failure;
  };
  const std::vector<Case> cases = {
      {"on disk", tltest::makeTempDir("archive-file"), {100, 10}, ArchiveFile::Failure::TooLarge},
      {"in memory (tmpfs)", "/dev/shm", {1000, 100}, ArchiveFile::Failure::TooLargeForMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.folder + "/growing-" + std::to_string(::getpid()) + ".vz";
    brokertest::writeFile(path, std::string(100, 'a'));
    gAtCheckpoint = [&](broker::Checkpoint point) {
      if (point == broker::Checkpoint::ArchiveSizeTaken) brokertest::writeFile(path, std::string(150, 'b'));
    };
    ArchiveFile::Failure failure = ArchiveFile::Failure::Open;
    ArchiveFile::CopyPlace place;
    int error = 0;
    const std::unique_ptr<ArchiveFile> file =
        ArchiveFile::readOnce(path, c.bounds, [](const char*, std::size_t) {}, place, failure, error);
    gAtCheckpoint = nullptr;
    std::filesystem::remove(path);
    EXPECT_FALSE(file) << file->size();
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(error, EFBIG);
  }
}

// What the hostile program of the test below managed.
struct Reach {
  int descriptors = -1;  // of the reader's that lead into the archive's folder (-1: none listed)
  int written = 0;       // of those it could write into or cut
};

// Tries, as a program of the same user would, to write into every file in `folder` that process
// `pid` holds open, through /proc, making each writable first (the owner may change its mode).
Reach reachFilesOf(pid_t pid, const std::string& folder) {
  Reach reach;
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
  if (error) return reach;
  reach.descriptors = 0;
  for (const std::filesystem::directory_entry& entry : entries) {
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (error || target.string().rfind(folder + "/", 0) != 0) continue;
    ++reach.descriptors;
    (void)::chmod(entry.path().c_str(), 0600);
    const tl::platform::UniqueFd other(::open(entry.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (other.valid() && (::pwrite(other.get(), "hostile", 7, 0) == 7 || ::ftruncate(other.get(), 0) == 0)) {
      ++reach.written;
    }
  }
  return reach;
}

// Fails if another program of the same user can change the copy while it is read or afterwards:
// through /proc/<pid>/fd it opened the reader's descriptors (a copy on disk cannot be sealed as a
// memory file is), or it gave the copy a name, through which anything could be written. The
// reader runs as an unprivileged user (root may reach any file); a program of that user, started
// before the read, tries to write through every descriptor of the reader while the copy's pieces
// reach the sink, and the copy must still hold what the sink saw, with no name anywhere.
TEST(ArchiveFileTest, NoOtherProgramOfTheUserReachesTheCopy) {
  using broker::platform::ArchiveFile;
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  char folder[] = "/tmp/archive-copy-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr) << std::strerror(errno);
  ASSERT_EQ(::chmod(folder, 0777), 0);
  const std::string path = std::string(folder) + "/download.vz";
  const std::string content = tltest::randomBytes(ArchiveFile::kDigestPieceBytes + 999);
  brokertest::writeFile(path, content);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  constexpr uid_t kNobody = 65534;
  int toHostile[2], fromHostile[2];
  ASSERT_EQ(::pipe(toHostile), 0);
  ASSERT_EQ(::pipe(fromHostile), 0);
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    // The reader: 0 when the copy holds what the sink saw and nobody wrote into it.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(10);
    }
    // As a program the user started: the change of user, and a readOnce() of this test program
    // before the fork, made this process non-dumpable.
    if (::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) ::_exit(10);
    const pid_t hostile = ::fork();
    if (hostile == 0) {
      // Started before the copy, as any program of the user may be.
      ::close(toHostile[1]);
      pid_t target = 0;
      while (::read(toHostile[0], &target, sizeof target) == sizeof target) {
        const Reach reach = reachFilesOf(target, folder);
        if (::write(fromHostile[1], &reach, sizeof reach) != sizeof reach) ::_exit(1);
      }
      ::_exit(0);
    }
    const pid_t self = ::getpid();
    Reach before, during, after;
    {
      // The other program reaches this one's files before the copy: the test can see a reach.
      const tl::platform::UniqueFd archive(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      if (::write(toHostile[1], &self, sizeof self) != sizeof self ||
          ::read(fromHostile[0], &before, sizeof before) != sizeof before || before.descriptors < 1) {
        ::_exit(18);
      }
    }
    std::string seen;
    ArchiveFile::Failure failure = ArchiveFile::Failure::Open;
    ArchiveFile::CopyPlace place;
    int error = 0;
    std::unique_ptr<ArchiveFile> file = ArchiveFile::readOnce(
        path, {content.size(), content.size()},
        [&](const char* data, std::size_t size) {
          if (seen.empty() && (::write(toHostile[1], &self, sizeof self) != sizeof self ||
                               ::read(fromHostile[0], &during, sizeof during) != sizeof during)) {
            ::_exit(11);
          }
          seen.append(data, size);
        },
        place, failure, error);
    if (!file || place.inMemory) ::_exit(12);
    if (::write(toHostile[1], &self, sizeof self) != sizeof self ||
        ::read(fromHostile[0], &after, sizeof after) != sizeof after) {
      ::_exit(13);
    }
    std::string read(content.size(), '\0');
    if (file->readDirect(0, read.data(), read.size(), error) != static_cast<std::int64_t>(content.size())) ::_exit(14);
    // No name in the folder: the archive alone is there.
    std::size_t names = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names += entry.path() != path ? 1 : 0;
    if (names != 0) ::_exit(15);
    if (during.written != 0 || after.written != 0) ::_exit(16);
    ::_exit(seen == content && read == content ? 0 : 17);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  for (const int end : {toHostile[0], toHostile[1], fromHostile[0], fromHostile[1]}) ::close(end);
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // 16: the other program wrote into the copy; 15: the copy has a name; 18: no reach to see.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
