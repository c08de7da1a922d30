#include "SharingLoop.h"

#include "SharingSettings.h"
#include "UpdateBuilder.h"
#include "UpdateHandshake.h"

#include <boost/thread/thread.hpp>

#include <exception>

namespace DXQ {

SharingLoop::SharingLoop(std::unique_ptr<FrameSource> source, std::shared_ptr<UpdateHandshake> handshake, Sink& sink,
                         const std::atomic<bool>& active, std::chrono::milliseconds retryWait,
                         std::shared_ptr<TextRecycler> texts)
    : mSource(std::move(source)),
      mHandshake(std::move(handshake)),
      mSink(sink),
      mActive(active),
      mRetryWait(retryWait),
      mTexts(std::move(texts)) {}

void SharingLoop::run(std::string& error) {
  error.clear();
  mHandshake->beginRun();
  UpdateBuilder builder(mTexts);
  try {
    // acquire: pairs with the stop methods' release store, so a stopped run ends at its next pass.
    while (mActive.load(std::memory_order_acquire)) {
      boost::this_thread::interruption_point();
      const SharingParameters settings = SharingSettings::get();
      Picture picture = mSource->capture(settings.width, settings.height);
      if (!picture) {
        // Nothing to send: wait before the next try rather than spin on a failing capture.
        boost::this_thread::sleep_for(boost::chrono::milliseconds(mRetryWait.count()));
        continue;
      }
      const int type = mHandshake->updateType();
      mSink.sendUpdate(builder.build(std::move(picture), type, settings.width, settings.height), type);
      mHandshake->waitForRequest();
    }
  } catch (const boost::thread_interrupted&) {
    mInterrupted = true;
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty()) error = "unknown error";
  }
}

}  // namespace DXQ
