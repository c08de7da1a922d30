#pragma once

#include "TLRN_AVC_Event.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

// The registry of the video streams the SDK announced during a call. Turns the SDK's stream
// notifications into TLRN_AVC_ADD_VIDEO, TLRN_AVC_REMOVE_VIDEO and TLRN_AVC_RESIZE_VIDEO, and
// reconciles the remote streams after a remote-video refresh.
//
// Driven by the engine event thread. add and remove raise their events while holding the
// registry's recursive mutex (remoteVideoStatusChange calls them with it held); resize raises
// without it. Each event gets a fresh record that is deleted when the callback returns.
class QENVideoUtility {
 public:
  QENVideoUtility();
  ~QENVideoUtility();

  QENVideoUtility(const QENVideoUtility&) = delete;
  QENVideoUtility& operator=(const QENVideoUtility&) = delete;

  void setCallback(AVCEventCallback callback);

  void add(int32_t streamId, int32_t streamType, int32_t width, int32_t height);
  // Throws std::runtime_error("The video type doesn't match") when the registry holds the id
  // with another type; the entry then stays.
  void remove(int32_t streamType, int32_t streamId);
  void resize(int32_t streamId, int32_t streamType, int32_t width, int32_t height);
  // A count of 0 (or below) reconciles at once: no report follows, so every remote stream is gone.
  void remoteRefresh(int32_t streamCount);
  void remoteVideoStatusChange(int32_t streamId);
  // Ends the registry's call: every held stream is removed with TLRN_AVC_REMOVE_VIDEO (ascending
  // id order, its stored type) and a refresh under way is dropped, so the next call's streams are
  // announced anew even when the SDK reuses their ids.
  void removeAll();
  // Empties the registry without raising anything.
  void clear();
  bool contains(int32_t streamId) const;

 private:
  // Removes every remote stream not reported since the last refresh. Caller holds mMutex.
  void reconcileLocked();
  void raise(TLRN_AVC_Event event, int32_t streamId, int32_t streamType, int32_t width,
             int32_t height, const AVCEventCallback& callback);

  mutable std::recursive_mutex mMutex;
  AVCEventCallback mEventCallback;   // guarded by mMutex
  std::map<int32_t, int32_t> mStreams;  // stream id -> stream type; guarded by mMutex
  int32_t mPendingReports = 0;        // guarded by mMutex; may go below 0
  std::vector<int32_t> mReportedIds;  // guarded by mMutex; arrival order, duplicates kept
};
