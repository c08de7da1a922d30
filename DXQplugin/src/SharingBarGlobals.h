#pragma once

#include "SharingBarLayout.h"
#include "SharingEventsCallback.h"

#include <memory>
#include <mutex>

namespace DXQ {

// What the sharing bar shows and whom it tells, once per process and kept from one bar to the
// next: the button states and the scripting object's callback, held weakly so the bar never keeps
// a page's object alive.
//
// Thread: any; the bar thread reads the state at each paint and flips it at each click.
class SharingBarGlobals {
 public:
  // The one instance of the process; lives until the process ends.
  static SharingBarGlobals& instance();

  // An empty pointer clears the callback.
  void setCallback(std::weak_ptr<SharingEventsCallback> callback);
  // The callback for one call, or nothing when it was cleared or its owner is gone.
  std::shared_ptr<SharingEventsCallback> callback() const;

  void setState(const SharingBarLayout::State& state);
  SharingBarLayout::State state() const;
  // Sets the video button's state (`video`) or the microphone's.
  void setButton(bool video, bool on);
  // A click: flips the button's state and answers the new one.
  bool toggleVideo();
  bool toggleAudio();

 private:
  mutable std::mutex mMutex;
  SharingBarLayout::State mState;                  // guarded by mMutex
  std::weak_ptr<SharingEventsCallback> mCallback;  // guarded by mMutex
};

}  // namespace DXQ
