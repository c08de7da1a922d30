/*
 * Holds the process-wide bar state and weak callback behind one mutex; getters return copies, and
 * each toggle flips and reads under one lock, so two clicks never lose one.
 */
#include "SharingBarGlobals.h"

namespace DXQ {

SharingBarGlobals& SharingBarGlobals::instance() {
  static SharingBarGlobals globals;
  return globals;
}

void SharingBarGlobals::setCallback(std::weak_ptr<SharingEventsCallback> callback) {
  std::lock_guard<std::mutex> lock(mMutex);
  mCallback = std::move(callback);
}

std::shared_ptr<SharingEventsCallback> SharingBarGlobals::callback() const {
  std::lock_guard<std::mutex> lock(mMutex);
  // Null once the owner is gone, so callers must check; the shared pointer keeps the callback
  // alive for the call.
  return mCallback.lock();
}

void SharingBarGlobals::setState(const SharingBarLayout::State& state) {
  std::lock_guard<std::mutex> lock(mMutex);
  mState = state;
}

SharingBarLayout::State SharingBarGlobals::state() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mState;
}

void SharingBarGlobals::setButton(bool video, bool on) {
  std::lock_guard<std::mutex> lock(mMutex);
  (video ? mState.videoOn : mState.audioOn) = on;
}

bool SharingBarGlobals::toggleVideo() {
  std::lock_guard<std::mutex> lock(mMutex);
  mState.videoOn = !mState.videoOn;
  return mState.videoOn;
}

bool SharingBarGlobals::toggleAudio() {
  std::lock_guard<std::mutex> lock(mMutex);
  mState.audioOn = !mState.audioOn;
  return mState.audioOn;
}

}  // namespace DXQ
