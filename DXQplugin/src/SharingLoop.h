#pragma once

#include "FrameSource.h"

#include <FBVariant.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace DXQ {

class TextRecycler;
class UpdateHandshake;

// The body of one sharing run: capture, build the update, send it, wait for the page's
// getUpdates, again, for as long as the run's flag stays set.
//
// Runs on its sharing thread (a boost::thread, so stopping it is an interruption): the top of
// each pass, the retry wait and the wait for getUpdates are interruption points; run() returns
// when interrupted. The sink is called on that thread.
class SharingLoop {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    // One update: the records (possibly none) and the update type they were built for.
    virtual void sendUpdate(FB::VariantList records, int updateType) = 0;
  };

  // `active` must outlive the loop; a false flag ends the run at its next pass. With `texts`, the
  // updates' picture texts are written into its buffers (the sink gives them back).
  SharingLoop(std::unique_ptr<FrameSource> source, std::shared_ptr<UpdateHandshake> handshake, Sink& sink,
              const std::atomic<bool>& active, std::chrono::milliseconds retryWait,
              std::shared_ptr<TextRecycler> texts = nullptr);

  // Returns when the flag is found false or the thread is interrupted. Throws nothing else a
  // source or sink throws either: such an error ends the run too, and what() is answered in
  // `error` (empty for a normal end or an interruption).
  void run(std::string& error);
  bool interrupted() const { return mInterrupted; }

 private:
  std::unique_ptr<FrameSource> mSource;
  std::shared_ptr<UpdateHandshake> mHandshake;
  Sink& mSink;
  const std::atomic<bool>& mActive;
  const std::chrono::milliseconds mRetryWait;
  const std::shared_ptr<TextRecycler> mTexts;
  bool mInterrupted = false;
};

}  // namespace DXQ
