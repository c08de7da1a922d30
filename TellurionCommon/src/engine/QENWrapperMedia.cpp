// QENWrapper: stream rendering and media statistics.
#include "QENWrapper.h"

#include "IAVCCallbackDispatch.h"
#include "QENSdkSession.h"
#include "StatisticsHelper.h"
#include "TLLogger.h"
#include "TLUtility.h"

#include <json/value.h>

#include <charconv>
#include <cstring>
#include <exception>
#include <vector>

namespace {
constexpr const char* kCategory = "qen";
// Size handed to SetStreamWnd on every attach, the same for every stream type.
constexpr VNTR_QEN_VideoSize kInitialSize{320, 180};
// Bounds the one allocation the SDK's record count decides.
constexpr int32_t kMaxStatisticsRecords = 256;

// Strict decimal: an optional sign and digits, nothing else, within 32 bits.
bool parseStreamId(const std::string& text, int32_t& value, std::string& error) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // from_chars takes '-' but not '+'; after a '+' no second sign may follow.
  const bool plus = begin != end && *begin == '+';
  // Only one leading '+' is stepped over, so "+5" reaches from_chars as "5".
  if (plus) ++begin;
  // Refuses, before from_chars runs, an empty text, a lone "+" or "-", "+-5" and "++5".
  if (begin == end || (*begin == '-' && (plus || begin + 1 == end)) || *begin == '+') {
    error = "not a decimal integer: '" + text + "'";
    return false;
  }
  // from_chars takes no leading blanks, so " 5" fails here as not a decimal integer.
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  // Example: "3000000000" is all digits but exceeds int32_t, so it is reported as out of range
  // rather than as not a number.
  if (ec == std::errc::result_out_of_range) {
    error = "out of range: '" + text + "'";
    return false;
  }
  // A valid prefix with trailing text, such as "12a", stops ptr at 'a' and is refused.
  if (ec != std::errc() || ptr != end) {
    error = "not a decimal integer: '" + text + "'";
    return false;
  }
  return true;
}

// Stops at the first NUL or after VNTR_QEN_STATS_FIELD_BYTES bytes, so a field the SDK left
// unterminated still yields bounded text.
std::string fieldText(const char* field) {
  return std::string(field, ::strnlen(field, VNTR_QEN_STATS_FIELD_BYTES));
}
}  // namespace

// --- rendering -----------------------------------------------------------------------------------

int QENWrapper::renderStream(StreamRenderInfo info) {
  TL_TRACE_LOG(kCategory, info.streamid << ", " << (info.render ? "true" : "false") << ", "
                                        << info.windowName);
  // Held for the rest of the call, so attachStream and detachStream, which lock nothing
  // themselves, run under mEngineMutex.
  std::lock_guard<std::mutex> lock(mEngineMutex);
  if (mSession->mCoreHandle == -1 || !sdk()) {
    TL_WARN_LOG(kCategory, "Calling on an invalid handle");
    return -1;
  }
  // A local stream can be drawn without a call; remote and content streams need one.
  if (info.streamType != AVC_STREAM_LOCAL && mCallHandle == -1) {
    TL_INFO_LOG(kCategory, "Invalid call handle...returning");
    return -1;
  }
  int32_t streamId = 0;
  std::string error;
  // The id is parsed only after the handle checks, so a bad id with no core still returns -1, not
  // 17.
  if (!parseStreamId(info.streamid, streamId, error)) {
    TL_ERROR_LOG(kCategory, "Invalid Stream ID: Should be integer: " << error);
    return 17;
  }
  const int sdkType = toStreamType(info.streamType);
  if (info.render) return attachStream(sdkType, streamId, info.windowName, info.hwnd);
  return detachStream(sdkType, streamId, info.windowName);
}

// Takes no lock; renderStream calls it with mEngineMutex held, which also guards mStreamRenderMap.
int QENWrapper::attachStream(int streamType, int streamId, const std::string& windowName,
                             TLWindowHandle window) {
  TL_TRACE_LOG(kCategory, "attachStream: " << streamId << ", " << windowName);
  if (mSession->mCoreHandle == -1 || !sdk()) {
    TL_WARN_LOG(kCategory, "Calling without initing QEN");
    return kErrNoCore;
  }
  // Only a local stream starts the camera, and that happens before any detach or attach is tried.
  if (streamType == AVC_STREAM_LOCAL) startCamera();
  // Detach from the held window first; a refused detach is tried once more, then the attach
  // goes on regardless.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Each pass looks the stream up again: a successful detach erases it and ends the loop, while
    // an SDK refusal leaves it held for the second pass.
    const auto held = mStreamRenderMap.find(streamId);
    if (held == mStreamRenderMap.end()) break;
    const std::string heldWindow = held->second;
    TL_DEBUG_LOG(kCategory, "detaching stream since it is already exists in the map before "
                            "adding new one"
                                << heldWindow);
    detachStream(streamType, streamId, heldWindow);
  }
  const VNTR_QEN_StreamKey key{streamType, streamId};
  const int result = sdk()->SetStreamWnd(mSession->mCoreHandle, mCallHandle, &key,
                                         static_cast<VNTR_QEN_WindowHandle>(window), &kInitialSize);
  // Only a successful SetStreamWnd records the window; on failure the map is left as the detach
  // loop left it.
  if (result == 0) {
    mStreamRenderMap[streamId] = windowName;
    TL_DEBUG_LOG(kCategory, "Stream attached: " << windowName);
  } else {
    TL_DEBUG_LOG(kCategory, "Stream cannot be attached: Error: " << result << ", " << windowName);
  }
  return result;
}

// Takes no lock; it is reached from renderStream with mEngineMutex held, or from attachStream.
int QENWrapper::detachStream(int streamType, int streamId, const std::string& windowName) {
  TL_TRACE_LOG(kCategory, "detachStream: " << streamId << ", " << windowName);
  if (mSession->mCoreHandle == -1 || !sdk()) {
    TL_WARN_LOG(kCategory, "Calling without initing QEN");
    return kErrNoCore;
  }
  const auto held = mStreamRenderMap.find(streamId);
  const std::string heldWindow = held != mStreamRenderMap.end() ? held->second : std::string();
  TL_TRACE_LOG(kCategory, "mStreamRenderMap[streamInfo.streamid]: " << heldWindow);
  // A detach naming a window other than the held one returns 0 and sends nothing to the SDK, so a
  // request for an old window cannot pull the stream off the window it now uses.
  if (held == mStreamRenderMap.end() || heldWindow != windowName) {
    TL_DEBUG_LOG(kCategory, "Asking to detach on wrong window: " << windowName);
    return 0;
  }
  const VNTR_QEN_StreamKey key{streamType, streamId};
  const int result = sdk()->DetachStreamWnd(mSession->mCoreHandle, mCallHandle, &key);
  // On failure the entry stays, so the stream still counts as attached and attachStream's loop can
  // try once more.
  if (result != 0) {
    TL_INFO_LOG(kCategory, "detachStream(id=" << streamId << ") failed with error = " << result);
    return result;
  }
  mStreamRenderMap.erase(streamId);
  TL_DEBUG_LOG(kCategory, "Stream detached: " << windowName);
  return 0;
}

// Locks mEngineMutex itself, so it must not be called from code already holding that non-recursive
// mutex, such as renderStream.
bool QENWrapper::isStreamAttached(int streamId) {
  std::lock_guard<std::mutex> lock(mEngineMutex);
  return mStreamRenderMap.count(streamId) != 0;
}

// --- statistics ----------------------------------------------------------------------------------

const char* QENWrapper::qualityName(int quality) {
  // Maps the 0, 1 and 2 that updateQuality returns; any other value reads as UNKNOWN.
  switch (quality) {
    case 0:
      return "GOOD";
    case 1:
      return "COMMON";
    case 2:
      return "WORSE";
    default:
      return "UNKNOWN";
  }
}

int QENWrapper::sendMediaStats() {
  std::lock_guard<std::mutex> lock(mEngineMutex);
  // With no event callback the statistics are not gathered at all, so no quality status is
  // dispatched either; the result is 0 in every case.
  const AVCEventCallback callback = eventCallback();
  if (!callback) return 0;
  AVCEventParam record;
  record.setStatistics(getMediaStats());
  invokeCallback(callback, TLRN_AVC_CALL_STATISTICS, &record);
  return 0;
}

// Takes no engine lock of its own; sendMediaStats calls it with mEngineMutex held. Returns empty
// text when there is no call, no SDK or the SDK query fails.
std::string QENWrapper::getMediaStats() {
  std::string text;
  const int32_t call = mCallHandle;
  if (call == -1 || !sdk()) return text;

  // The first query offers room for one record; the SDK answers BUFFER_TOO_SMALL with the count it
  // needs.
  std::vector<VNTR_QEN_MediaStatistics> records(1);
  int32_t count = 1;
  int32_t result = sdk()->GetMediaStatistics(mSession->mCoreHandle, call, records.data(), &count);
  // Example: three records give BUFFER_TOO_SMALL with count 3, the buffer grows to 3 and the
  // second call fills it; a count above 256 or below 1 skips the retry, and the error check below
  // then returns empty text.
  if (result == VNTR_QEN_ERR_BUFFER_TOO_SMALL && count > 0 && count <= kMaxStatisticsRecords) {
    records.assign(static_cast<std::size_t>(count), VNTR_QEN_MediaStatistics{});
    result = sdk()->GetMediaStatistics(mSession->mCoreHandle, call, records.data(), &count);
  }
  if (result != 0) {
    TL_DEBUG_LOG(kCategory, "Couldn't get MediaStatistics error = " << result);
    return text;
  }

  // Names and byte offsets of the members copied into each channel object; every one is read as
  // bounded text by fieldText.
  static const std::pair<const char*, std::size_t> kFields[] = {
      {"channelName", offsetof(VNTR_QEN_MediaStatistics, channelName)},
      {"strStreamId", offsetof(VNTR_QEN_MediaStatistics, strStreamId)},
      {"strParticipantName", offsetof(VNTR_QEN_MediaStatistics, strParticipantName)},
      {"remoteSystemId", offsetof(VNTR_QEN_MediaStatistics, remoteSystemId)},
      {"callRate", offsetof(VNTR_QEN_MediaStatistics, callRate)},
      {"packetsLost", offsetof(VNTR_QEN_MediaStatistics, packetsLost)},
      {"packetLoss", offsetof(VNTR_QEN_MediaStatistics, packetLoss)},
      {"videoProtocol", offsetof(VNTR_QEN_MediaStatistics, videoProtocol)},
      {"videoRate", offsetof(VNTR_QEN_MediaStatistics, videoRate)},
      {"videoRateUsed", offsetof(VNTR_QEN_MediaStatistics, videoRateUsed)},
      {"videoFrameRate", offsetof(VNTR_QEN_MediaStatistics, videoFrameRate)},
      {"videoPacketsLost", offsetof(VNTR_QEN_MediaStatistics, videoPacketsLost)},
      {"videoJitter", offsetof(VNTR_QEN_MediaStatistics, videoJitter)},
      {"videoFormat", offsetof(VNTR_QEN_MediaStatistics, videoFormat)},
      {"errorConcealment", offsetof(VNTR_QEN_MediaStatistics, errorConcealment)},
      {"audioProtocol", offsetof(VNTR_QEN_MediaStatistics, audioProtocol)},
      {"audioRate", offsetof(VNTR_QEN_MediaStatistics, audioRate)},
      {"audioPacketsLost", offsetof(VNTR_QEN_MediaStatistics, audioPacketsLost)},
      {"audioJitter", offsetof(VNTR_QEN_MediaStatistics, audioJitter)},
      {"audioEncrypt", offsetof(VNTR_QEN_MediaStatistics, audioEncrypt)},
      {"videoEncrypt", offsetof(VNTR_QEN_MediaStatistics, videoEncrypt)},
      {"audioReceivedPacket", offsetof(VNTR_QEN_MediaStatistics, audioReceivedPacket)},
      {"roundTripTime", offsetof(VNTR_QEN_MediaStatistics, roundTripTime)},
      {"fullIntraFrameRequest", offsetof(VNTR_QEN_MediaStatistics, fullIntraFrameRequest)},
      {"intraFrameSent", offsetof(VNTR_QEN_MediaStatistics, intraFrameSent)},
      {"packetsCount", offsetof(VNTR_QEN_MediaStatistics, packetsCount)},
      {"overallCPULoad", offsetof(VNTR_QEN_MediaStatistics, overallCPULoad)},
  };

  Json::Value stats;
  bool encrypted = true;
  // Clamps the SDK's count to at least 0 and at most the buffer size, so a count that grew between
  // the two queries never reads past records.
  const int32_t filled = std::min<int32_t>(std::max<int32_t>(count, 0),
                                           static_cast<int32_t>(records.size()));
  for (int32_t i = 0; i < filled; ++i) {
    const VNTR_QEN_MediaStatistics& record = records[i];
    const char* base = reinterpret_cast<const char*>(&record);
    Json::Value channel(Json::objectValue);
    for (const auto& [key, offset] : kFields) channel[key] = fieldText(base + offset);
    // The key is "<channelName> - <strParticipantName>", plus ":<videoRate>" unless the rate is
    // the text "(null)"; StatisticsHelper finds each group by the caption inside this key. Two
    // records giving the same key leave only the later one in stats.
    std::string name = fieldText(record.channelName) + " - " + fieldText(record.strParticipantName);
    const std::string videoRate = fieldText(record.videoRate);
    if (videoRate != "(null)") name += ":" + videoRate;
    stats[name] = channel;
    // encrypted stays true only while every record has audio or video marked "true"; one record
    // with neither clears it.
    if (fieldText(record.audioEncrypt) != "true" && fieldText(record.videoEncrypt) != "true") {
      encrypted = false;
    }
  }

  std::shared_ptr<IAVCCallbackDispatch> dispatch;
  {
    std::lock_guard<std::mutex> lock(mCallbackMutex);
    // The pointer is copied under mCallbackMutex and used after the lock is dropped; the copy
    // keeps the dispatch alive through callQualityStatus.
    dispatch = mAVCDispatch;
  }
  // With no records stats is still null, not an object, so no quality status is sent.
  if (stats.isObject() && !stats.empty() && dispatch) {
    try {
      const int quality = mStatisticsHelper->updateQuality(stats, mPluginType);
      dispatch->callQualityStatus(qualityName(quality), encrypted);
    } catch (const std::exception& e) {
      // A statistic that is not a number costs the quality report, not the statistics.
      TL_WARN_LOG(kCategory, "Call quality not reported: " << e.what());
    }
  }
  // The text is built even when the quality report was skipped or threw.
  TLUtility::jsonToString(stats, text);
  return text;
}
