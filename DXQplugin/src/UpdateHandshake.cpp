#include "UpdateHandshake.h"

#include <boost/thread/lock_types.hpp>

namespace DXQ {

void UpdateHandshake::request(int type) {
  {
    boost::lock_guard<boost::mutex> lock(mMutex);
    mUpdateType = type == kChangedRects ? kChangedRects : kWholeFrame;
    mRequested = true;
  }
  mCondition.notify_all();
}

int UpdateHandshake::updateType() const {
  boost::lock_guard<boost::mutex> lock(mMutex);
  return mUpdateType;
}

void UpdateHandshake::beginRun() {
  boost::lock_guard<boost::mutex> lock(mMutex);
  mRequested = false;
}

void UpdateHandshake::waitForRequest() {
  boost::unique_lock<boost::mutex> lock(mMutex);
  // A spurious wake-up must not send an update the page did not ask for.
  while (!mRequested) mCondition.wait(lock);
  mRequested = false;
}

}  // namespace DXQ
