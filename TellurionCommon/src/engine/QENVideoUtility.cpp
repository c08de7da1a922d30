/*
 * Keeps a registry of video streams, mapping stream id to stream type, and reports each addition,
 * removal and resize to one event callback as an AVCEventParam record. Remote streams are
 * reconciled per refresh: remoteRefresh announces how many status reports follow, and each report
 * registers its id. When the expected count is reached, every remote stream that was not reported
 * is removed. One recursive mutex guards all state, because add and remove are entered with the
 * lock already held; the callback runs under that lock except for resize.
 */
#include "QENVideoUtility.h"

#include "AVCEventParam.h"
#include "TLLogger.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

namespace {
constexpr const char* kCategory = "qenvideo";
// This size is used for remove events and for remote streams added from a status report.
constexpr int32_t kDefaultWidth = 320;
constexpr int32_t kDefaultHeight = 180;
}  // namespace

QENVideoUtility::QENVideoUtility() { TL_INFO_LOG(kCategory, ""); }

QENVideoUtility::~QENVideoUtility() { TL_INFO_LOG(kCategory, ""); }

void QENVideoUtility::setCallback(AVCEventCallback callback) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mEventCallback = std::move(callback);
}

void QENVideoUtility::raise(TLRN_AVC_Event event, int32_t streamId, int32_t streamType,
                            int32_t width, int32_t height, const AVCEventCallback& callback) {
  if (!callback) return;
  // The record lives on the stack, so the callback may use the pointer only during the call; the
  // id is passed as decimal text.
  AVCEventParam record;
  record.setStreamId(std::to_string(streamId));
  record.setStreamType(streamType);
  record.setWidth(width);
  record.setHeight(height);
  callback(event, &record);
}

void QENVideoUtility::add(int32_t streamId, int32_t streamType, int32_t width, int32_t height) {
  TL_INFO_LOG(kCategory, "Add Video: id: " << streamId);
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // A duplicate id keeps its first type and raises nothing.
  if (mStreams.count(streamId) != 0) {
    TL_INFO_LOG(kCategory, "Stream already present: " << streamId);
    return;
  }
  mStreams[streamId] = streamType;
  raise(TLRN_AVC_ADD_VIDEO, streamId, streamType, width, height, mEventCallback);
}

void QENVideoUtility::remove(int32_t streamType, int32_t streamId) {
  {
    // This block only logs the type on record, or 0 for an unknown id.
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    const auto it = mStreams.find(streamId);
    TL_INFO_LOG(kCategory, "Remove Video: id: " << streamId << ", " << streamType << ", "
                                                 << (it != mStreams.end() ? it->second : 0));
  }
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  const auto it = mStreams.find(streamId);
  if (it == mStreams.end()) {
    TL_INFO_LOG(kCategory, "Stream not present: " << streamId);
    return;
  }
  // On a type mismatch the stream stays registered and no event is raised.
  if (it->second != streamType) {
    TL_ERROR_LOG(kCategory, "Video type doesn't match");
    throw std::runtime_error("The video type doesn't match");
  }
  mStreams.erase(it);
  raise(TLRN_AVC_REMOVE_VIDEO, streamId, streamType, kDefaultWidth, kDefaultHeight,
        mEventCallback);
}

void QENVideoUtility::resize(int32_t streamId, int32_t streamType, int32_t width,
                             int32_t height) {
  AVCEventCallback callback;
  {
    // Only the callback is read under the lock: resize neither reads nor changes the registry,
    // and raises without holding it.
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    callback = mEventCallback;
  }
  raise(TLRN_AVC_RESIZE_VIDEO, streamId, streamType, width, height, callback);
}

void QENVideoUtility::remoteRefresh(int32_t streamCount) {
  TL_DEBUG_LOG(kCategory, "No of streams: " << streamCount);
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mReportedIds.clear();
  // No report follows a refresh of no streams: waiting for one would keep a stream whose
  // participant has left until the next refresh.
  mPendingReports = std::max<int32_t>(streamCount, 0);
  if (mPendingReports == 0) reconcileLocked();
}

void QENVideoUtility::remoteVideoStatusChange(int32_t streamId) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mReportedIds.push_back(streamId);
  // For example, with a registry {5 remote, 7 remote, 9 local} and a refresh of 2, reports for 5
  // then 8 add 8 and take the count 2, 1, 0. Reconcile then removes 7 and keeps 9.
  if (mStreams.count(streamId) == 0) add(streamId, AVC_STREAM_REMOTE, kDefaultWidth, kDefaultHeight);
  // Idle reports drive the count below 0; stop at the bottom rather than overflow.
  if (mPendingReports > INT32_MIN) --mPendingReports;
  if (mPendingReports == 0) reconcileLocked();
}

void QENVideoUtility::reconcileLocked() {
  // The ids are collected first because remove erases from the map being walked.
  std::vector<int32_t> gone;
  for (const auto& [id, type] : mStreams) {  // ascending id order
    if (type == AVC_STREAM_REMOTE &&
        std::find(mReportedIds.begin(), mReportedIds.end(), id) == mReportedIds.end()) {
      gone.push_back(id);
    }
  }
  for (int32_t id : gone) {
    TL_DEBUG_LOG(kCategory, "Videos refreshed: Removing: " << id);
    remove(AVC_STREAM_REMOTE, id);
  }
}

void QENVideoUtility::removeAll() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mPendingReports = 0;
  mReportedIds.clear();
  // The registry is copied for the same reason. Each stream is removed with its own type, so no
  // mismatch can throw.
  const std::map<int32_t, int32_t> held = mStreams;  // ascending id order
  for (const auto& [id, type] : held) remove(type, id);
}

// Unlike removeAll, this empties the registry without raising any event and leaves the reported
// ids in place.
void QENVideoUtility::clear() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mPendingReports = 0;
  mStreams.clear();
}

bool QENVideoUtility::contains(int32_t streamId) const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mStreams.count(streamId) != 0;
}
