// The pacing of a sharing run with an injected frame source: one update per getUpdates, whole
// or changed rectangles as asked, a retry wait after a failed capture, and a prompt end when the
// run is stopped while it waits.
#include "DirtyRects.h"
#include "PictureEncoder.h"
#include "SharingLoop.h"
#include "SharingSettings.h"
#include "TextRecycler.h"
#include "UpdateBuilder.h"
#include "UpdateHandshake.h"
#include "WaitUntil.h"

#include <FreeImage.h>
#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace DXQ {
namespace {

constexpr std::chrono::milliseconds kInterval{50};
// Generous bound for something that should happen at once; never reached when all is well.
constexpr std::chrono::seconds kPatience{10};

// A 160x120 grey picture with optional blocks painted, given top-down; or a failing capture.
class FakeSource : public FrameSource {
 public:
  struct Shared {
    std::mutex mutex;
    bool failing = false;        // guarded by mutex
    std::optional<DirtyRect> block;  // guarded by mutex
    int captures = 0;            // guarded by mutex
  };
  explicit FakeSource(std::shared_ptr<Shared> shared) : mShared(std::move(shared)) {}
  Picture capture(int32_t, int32_t) override {
    std::lock_guard<std::mutex> lock(mShared->mutex);
    ++mShared->captures;
    if (mShared->failing) return nullptr;
    Picture picture(FreeImage_Allocate(160, 120, 24));
    for (int s = 0; s < 120; ++s) std::fill_n(FreeImage_GetScanLine(picture.get(), s), 160 * 3, 0x80);
    if (const std::optional<DirtyRect>& b = mShared->block) {
      for (int row = b->top; row < b->bottom; ++row) {
        BYTE* line = FreeImage_GetScanLine(picture.get(), 119 - row);
        for (int x = b->left; x < b->right; ++x) line[x * 3] = 0x10;
      }
    }
    return picture;
  }

 private:
  std::shared_ptr<Shared> mShared;
};

struct Update {
  FB::VariantList records;
  int type;
};

class RecordingSink : public SharingLoop::Sink {
 public:
  void sendUpdate(FB::VariantList records, int updateType) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mUpdates.push_back({std::move(records), updateType});
    mChanged.notify_all();
  }
  // Waits until `count` updates came; false after kPatience.
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, kPatience, [&] { return mUpdates.size() >= count; });
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mUpdates.size();
  }
  Update at(size_t i) {
    std::lock_guard<std::mutex> lock(mMutex);
    return mUpdates.at(i);
  }
  // Hands update i's records back as the page's delivery does.
  void deliver(size_t i, TextRecycler& texts) {
    std::lock_guard<std::mutex> lock(mMutex);
    UpdateBuilder::reclaimTexts(mUpdates.at(i).records, texts);
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<Update> mUpdates;
};

int field(const FB::variant& record, const char* key) { return record.get<FB::VariantMap>().at(key).convertToInt(); }

// Runs a loop over the fake source on its own boost::thread; stopping interrupts and joins it.
class LoopRun {
 public:
  // `typeBefore`: a getUpdates made before the run starts (it sets the type, and the run starts
  // with no request pending).
  LoopRun(std::shared_ptr<FakeSource::Shared> shared, RecordingSink& sink, int typeBefore = 0,
          std::shared_ptr<TextRecycler> texts = nullptr)
      : mHandshake(handshakeOf(typeBefore)),
        mLoop(std::make_unique<FakeSource>(std::move(shared)), mHandshake, sink, mActive, kInterval, std::move(texts)),
        mThread([this] { mLoop.run(mError); }) {}
  ~LoopRun() { stop(); }
  UpdateHandshake& handshake() { return *mHandshake; }
  // True when the thread ended within kPatience of the interruption.
  bool stop() {
    mThread.interrupt();
    return mThread.try_join_for(boost::chrono::seconds(kPatience.count()));
  }
  bool interrupted() const { return mLoop.interrupted(); }

 private:
  static std::shared_ptr<UpdateHandshake> handshakeOf(int typeBefore) {
    auto handshake = std::make_shared<UpdateHandshake>();
    if (typeBefore != 0) handshake->request(typeBefore);
    return handshake;
  }

  std::atomic<bool> mActive{true};
  std::shared_ptr<UpdateHandshake> mHandshake;
  std::string mError;
  SharingLoop mLoop;
  boost::thread mThread;
};

// Fails if the run sends more than one update per getUpdates (a page that never asks would be
// flooded), if the first update is not one whole picture whatever the type, if type 1 with
// nothing changed is not an empty list, if a changed block is not sent at its place, if type 2
// does not send the whole picture again, or if an interruption while waiting does not end the
// run at once.
TEST(SharingLoop, OneUpdatePerRequestWholeOrChanged) {
  ASSERT_TRUE(SharingSettings::set({160, 120, 10000, static_cast<int32_t>(kInterval.count())}));
  auto shared = std::make_shared<FakeSource::Shared>();
  RecordingSink sink;
  LoopRun run(shared, sink, UpdateHandshake::kChangedRects);  // the first update is whole all the same

  ASSERT_TRUE(sink.waitFor(1));
  // Two intervals without a request: nothing more is sent.
  boost::this_thread::sleep_for(boost::chrono::milliseconds(kInterval.count()));
  boost::this_thread::sleep_for(boost::chrono::milliseconds(kInterval.count()));
  EXPECT_EQ(sink.count(), 1u);
  Update first = sink.at(0);
  EXPECT_EQ(first.type, UpdateHandshake::kChangedRects);
  ASSERT_EQ(first.records.size(), 1u);
  EXPECT_EQ(field(first.records[0], "x"), 0);
  EXPECT_EQ(field(first.records[0], "width"), 160);
  EXPECT_EQ(field(first.records[0], "height"), 120);
  EXPECT_EQ(field(first.records[0], "fullwidth"), 160);
  EXPECT_FALSE(first.records[0].get<FB::VariantMap>().at("media").convertToString().empty());

  struct Step {
    const char* name;
    std::optional<DirtyRect> block;  // painted before the request
    int type;
    std::vector<std::vector<int>> rects;  // x, y, width, height of each record
  };
  const DirtyRect block{.left = 40, .top = 30, .right = 70, .bottom = 50};
  const Step steps[] = {
      {"nothing changed", {}, UpdateHandshake::kChangedRects, {}},
      {"one block", block, UpdateHandshake::kChangedRects, {{40, 30, 30, 20}}},
      {"whole asked", block, 7, {{0, 0, 160, 120}}},
  };
  size_t expected = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->block = step.block;
    }
    run.handshake().request(step.type);
    ASSERT_TRUE(sink.waitFor(++expected));
    const Update update = sink.at(expected - 1);
    EXPECT_EQ(update.type, step.type == 1 ? 1 : 2);
    ASSERT_EQ(update.records.size(), step.rects.size());
    for (size_t i = 0; i < step.rects.size(); ++i) {
      EXPECT_EQ(field(update.records[i], "x"), step.rects[i][0]);
      EXPECT_EQ(field(update.records[i], "y"), step.rects[i][1]);
      EXPECT_EQ(field(update.records[i], "width"), step.rects[i][2]);
      EXPECT_EQ(field(update.records[i], "height"), step.rects[i][3]);
    }
  }
  EXPECT_TRUE(run.stop());
  EXPECT_TRUE(run.interrupted());
  EXPECT_EQ(sink.count(), expected);
}

// Fails if a picture text whose update is still on its way to the page is written again for a
// later frame, or if a text reused once its update was delivered keeps bytes of the text before
// (the page would get another frame's picture, or a JPEG with a stale head): each update's text
// must stay what an encoder of its own gives for its frame.
TEST(SharingLoop, ReusedTextsLeaveUpdatesOnTheirWayIntact) {
  ASSERT_TRUE(SharingSettings::set({160, 120, 10000, static_cast<int32_t>(kInterval.count())}));
  auto shared = std::make_shared<FakeSource::Shared>();
  auto texts = std::make_shared<TextRecycler>();
  RecordingSink sink;
  LoopRun run(shared, sink, 0, texts);

  // Each step's frame, encoded by an encoder of its own: what its update must hold.
  const auto expectedMedia = [](const std::optional<DirtyRect>& block, const std::vector<int>& rect) {
    auto state = std::make_shared<FakeSource::Shared>();
    state->block = block;
    const Picture picture = FakeSource(state).capture(160, 120);
    return PictureEncoder().encodeRegion(picture.get(), rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3]);
  };
  const auto mediaOf = [](const Update& update) {
    std::vector<std::string> media;
    for (const FB::variant& record : update.records)
      media.push_back(record.get<FB::VariantMap>().at("media").convertToString());
    return media;
  };
  struct Step {
    const char* name;
    std::optional<DirtyRect> block;  // painted before the request
    std::vector<int> rect;           // x, y, width, height of the one record
    bool delivered;                  // handed back before the next step
  };
  const Step steps[] = {
      {"whole, delivered", {}, {0, 0, 160, 120}, true},
      {"block in the whole picture's text, kept on its way", DirtyRect{.left = 10, .top = 20, .right = 90, .bottom = 100},
       {10, 20, 80, 80}, false},
      {"block back, in a new text", {}, {10, 20, 80, 80}, true},
      {"another block in a reused text", DirtyRect{.left = 100, .top = 4, .right = 150, .bottom = 30},
       {100, 4, 50, 26}, true},
  };
  std::vector<std::vector<std::string>> sent;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(step.name);
    if (i > 0) {
      {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->block = step.block;
      }
      run.handshake().request(UpdateHandshake::kChangedRects);
    }
    ASSERT_TRUE(sink.waitFor(i + 1));
    sent.push_back(mediaOf(sink.at(i)));
    ASSERT_EQ(sent.back().size(), 1u);
    EXPECT_EQ(sent.back()[0], expectedMedia(step.block, step.rect));
    if (step.delivered) sink.deliver(i, *texts);
  }
  // The update kept on its way still holds its own picture.
  EXPECT_EQ(mediaOf(sink.at(1)), sent[1]);
  EXPECT_TRUE(run.stop());
}

// Fails if a failing capture is retried in a busy loop instead of after the retry wait, or if
// the run cannot be stopped during that wait.
TEST(SharingLoop, FailedCaptureWaitsBeforeRetry) {
  auto shared = std::make_shared<FakeSource::Shared>();
  shared->failing = true;
  RecordingSink sink;
  LoopRun run(shared, sink);
  const auto captures = [&] {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->captures;
  };
  ASSERT_TRUE(tltest::waitUntil([&] { return captures() >= 2; }));
  const int before = captures();
  ASSERT_GE(before, 2);
  const auto start = std::chrono::steady_clock::now();
  boost::this_thread::sleep_for(boost::chrono::milliseconds(kInterval.count()));
  const int after = captures();
  const auto intervals = (std::chrono::steady_clock::now() - start) / kInterval;
  // One retry per interval that passed (one more at each edge); a busy loop makes thousands.
  EXPECT_LE(after - before, intervals + 2);
  EXPECT_TRUE(run.stop());
  EXPECT_EQ(sink.count(), 0u);
}

}  // namespace
}  // namespace DXQ
