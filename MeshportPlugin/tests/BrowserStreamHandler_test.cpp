// The update download's handler fed by a stream of our own, with a limit small enough that the
// counted bound is crossed in a moment (the plug-in's own 4 GiB is the same counter's default).
#include "BrowserStreamHandler.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A browser stream that only records whether the handler asked to end it.
class FakeStream : public FB::BrowserStream {
 public:
  explicit FakeStream(std::size_t announced) : mLength(announced) {}
  const std::string& getUrl() const override { return mUrl; }
  const std::multimap<std::string, std::string>& getHeaders() const override { return mHeaders; }
  std::size_t getLength() const override { return mLength; }
  void close() override { mClosed = true; }
  bool closed() const { return mClosed; }

 private:
  std::string mUrl = "https://updates.example/download.vz";
  std::multimap<std::string, std::string> mHeaders;
  std::size_t mLength;
  bool mClosed = false;
};

std::uintmax_t bytesBelow(const std::string& folder) {
  std::uintmax_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

// Fails if an archive that announces no length (or a smaller one) but brings more than the limit
// is taken on, so that a server could fill the disk: the stream must be ended at the block that
// crosses the limit, with TooLarge and never more than the limit on disk, while an archive of
// exactly the limit is still saved whole. Blocks never line up with the limit, as a browser's
// do not.
TEST(BrowserStreamHandler, AnArchiveThatBringsMoreThanTheLimitIsEndedAtTheBlockThatCrossesIt) {
  constexpr std::uint64_t kLimit = std::uint64_t{4} << 20;
  constexpr std::size_t kBlock = 48 << 10;
  const std::vector<char> block(kBlock, 'z');
  struct Case {
    const char* name;
    std::uint64_t sent;       // what the server would send if the stream were never ended
    std::size_t announced;    // 0: no length announced
    BrowserStreamHandler::Outcome outcome;
  };
  using Outcome = BrowserStreamHandler::Outcome;
  const std::vector<Case> cases = {
      {"endless (four times the limit)", 4 * kLimit, 0, Outcome::TooLarge},
      {"one byte more than the limit", kLimit + 1, 0, Outcome::TooLarge},
      {"announced as the limit, one block more", kLimit + kBlock, kLimit, Outcome::TooLarge},
      {"exactly the limit", kLimit, 0, Outcome::Saved},
      {"exactly the limit, announced", kLimit, kLimit, Outcome::Saved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tltest::TempFolder folder("stream-handler");
    std::vector<Outcome> outcomes;
    BrowserStreamHandler handler(
        folder.path() + "/download.vz",
        [&](Outcome outcome, const std::string&, const std::optional<tlupdate::Digest>&) {
          outcomes.push_back(outcome);
        },
        nullptr, kLimit);
    FakeStream stream(c.announced);
    handler.onStreamCreated(&stream);
    std::uint64_t offered = 0;  // what reached the handler before it ended the stream
    while (!stream.closed() && offered < c.sent) {
      const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, c.sent - offered));
      handler.onStreamDataArrived(&stream, block.data(), length, static_cast<std::size_t>(offered), 0);
      offered += length;
    }
    if (!stream.closed()) handler.onStreamCompleted(&stream, true);
    handler.onStreamDestroyed(&stream);

    EXPECT_EQ(outcomes, std::vector<Outcome>{c.outcome});
    EXPECT_EQ(stream.closed(), c.outcome == Outcome::TooLarge);
    EXPECT_LE(offered, kLimit + kBlock);  // ended at the crossing block, not later
    EXPECT_LE(bytesBelow(folder.path()), kLimit);
    if (c.outcome == Outcome::Saved) {
      EXPECT_EQ(bytesBelow(folder.path()), kLimit);
    }
  }
}

}  // namespace
