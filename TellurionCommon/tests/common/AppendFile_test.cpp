// The log file's descriptor: taking back the end of a write that the file took only in part.
#include "AppendFile.h"


#include "TempFolder.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tl::platform::AppendFile;

// Fails if a take-back cuts the file without checking that it ends with the piece: bytes another
// writer appended after the piece (a second process writing the same name) would then be cut
// instead, and the piece left glued to what came before them.
TEST(AppendFileTest, TakeBackCutsOnlyThePieceItWrote) {
  struct Case {
    const char* name;
    std::string outside;  // what another writer appends after the piece
    bool takenBack;
  };
  const Case cases[] = {
      {"the file ends with the piece", "", true},
      {"another writer's line after it", "other line\n", false},
      {"another writer's bytes as long as the piece", "12345", false},
  };
  const std::string dir = tltest::makeTempDir("appendfile");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name + ".log";
    AppendFile file;
    int lockError = -1;
    ASSERT_EQ(file.create(path, lockError), 0);
    EXPECT_EQ(lockError, 0);
    const std::string before = "whole line\n";
    const std::string piece = "piece";
    ASSERT_EQ(file.append(before.data(), before.size()), static_cast<long>(before.size()));
    ASSERT_EQ(file.append(piece.data(), piece.size()), static_cast<long>(piece.size()));
    if (!c.outside.empty()) {
      const int other = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(other, 0);
      ASSERT_EQ(::write(other, c.outside.data(), c.outside.size()), static_cast<ssize_t>(c.outside.size()));
      ::close(other);
    }
    EXPECT_EQ(file.takeBack(piece.data(), piece.size()), c.takenBack);
    EXPECT_EQ(tltest::readFile(path), c.takenBack ? before : before + piece + c.outside);
  }
}

}  // namespace
