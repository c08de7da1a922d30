#pragma once

#include "QENSdkModule.h"

#include <atomic>
#include <cstdint>
#include <memory>

// The loaded SDK and its core handle, owned by QENWrapper and read by the engine's parts (which
// it outlives). The module is set and cleared only by QENWrapper::init and destroy, which the
// owner never runs concurrently with other operations; the core handle is written on the owner's
// thread and read on any thread, so it is atomic.
struct QENSdkSession {
  // The engine's refusals that the parts give too (the same numbers as QENWrapper's).
  static constexpr int kErrNoCore = 1;          // no SDK core runs
  static constexpr int kErrSdkNotLoaded = 129;  // the SDK or memory for its answer is missing

  // Null while no library is loaded.
  const QENSdkModule* sdk() const { return mModule.get(); }

  std::unique_ptr<QENSdkModule> mModule;
  std::atomic<int32_t> mCoreHandle{-1};
};
