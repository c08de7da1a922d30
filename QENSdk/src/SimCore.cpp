/*
 * Simulates one SDK core's call flow. Entry points check the single current call under mMutex and
 * post delayed steps to the scheduler. Those steps (progress, connect, close, mediaTick) check the
 * call handle again, so steps still queued for an ended call do nothing. Every event goes through
 * emit, which tears down far-end and content paintings on a close or content-idle event before
 * giving a registered SimEvent to the event sink. Media ticks reschedule themselves at the call's
 * packet rate while the call stays connected, feeding synthetic H.264 packets to the QoE sink.
 * Painters are kept in a map guarded by their own mutex and are destroyed only after that mutex is
 * released.
 */
#include "SimCore.h"

#include "SimSdk.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

namespace {

std::chrono::milliseconds ms(int64_t value) { return std::chrono::milliseconds(value); }

// A synthetic H.264 access unit: Annex-B start code, a NAL header (an IDR slice once a second,
// else a non-IDR slice) and a payload pattern that changes with every packet.
std::vector<uint8_t> makeVideoPacket(uint32_t sequence, int32_t bytes, int32_t packetsPerSecond) {
  // Expects bytes of at least 5, since the start code and the NAL header fill bytes 0 to 4.
  std::vector<uint8_t> packet(static_cast<size_t>(bytes));
  packet[0] = 0;
  packet[1] = 0;
  packet[2] = 0;
  packet[3] = 1;
  // At 25 packets per second, sequences 0, 25 and 50 get 0x65 (IDR slice) and all others get 0x41;
  // std::max keeps the modulo away from a zero or negative rate.
  const bool keyFrame = sequence % static_cast<uint32_t>(std::max(packetsPerSecond, 1)) == 0;
  packet[4] = keyFrame ? 0x65 : 0x41;
  for (size_t i = 5; i < packet.size(); ++i) {
    // Byte i holds (sequence + i) mod 256; for example, sequence 3 gives byte 5 the value 8, so
    // consecutive packets never match byte for byte.
    packet[i] = static_cast<uint8_t>(sequence + i);
  }
  return packet;
}

// Frames per second when the scenario sends no video packets (the camera still shows).
constexpr int32_t kDefaultFramesPerSecond = 15;

}  // namespace

SimCore::SimCore(int32_t handle, VNTR_QEN_EventQ* eventSink, VNTR_QEN_LogCallback* logSink)
    : mHandle(handle),
      mEventSink(eventSink),
      mLogSink(logSink),
      mScheduler(std::make_unique<SimScheduler>()) {}

SimCore::~SimCore() {
  // Joins the core's thread before the sinks and the call state go. stop() rather than reset():
  // the thread's last task may still be using mScheduler to post its successor.
  mScheduler->stop();
  // Type 0 matches every painting, so the local camera's painter is joined here as well.
  stopPaintingType(0);
}

bool SimCore::startPainting(int32_t streamType, int32_t streamId, uint32_t window) {
  // Painters run at the scenario's packet rate and fall back to 15 frames per second when that
  // rate is zero or negative.
  const int32_t framesPerSecond = SimSdk::instance().scenario().packetsPerSecond;
  Painting painting;
  painting.streamType = streamType;
  painting.painter = SimPainter::start(window, streamId,
                                       framesPerSecond > 0 ? framesPerSecond : kDefaultFramesPerSecond);
  if (!painting.painter) {
    log("WARN", "Cannot paint stream " + std::to_string(streamId) + ": no X display");
    return false;
  }
  log("INFO", "Painting stream " + std::to_string(streamId) + " into window " + std::to_string(window));
  {
    std::lock_guard<std::mutex> lock(mPaintingMutex);
    // operator[] creates an empty slot for a new stream id, so the swap works both for a first
    // start and for a repeated one.
    std::swap(mPaintings[streamId], painting);
  }
  return true;  // the stream's previous painter (if any) is joined here, outside the mutex
}

void SimCore::stopPainting(int32_t streamId) {
  Painting painting;
  {
    std::lock_guard<std::mutex> lock(mPaintingMutex);
    auto it = mPaintings.find(streamId);
    if (it == mPaintings.end()) {
      return;
    }
    // Moving the painting into the local makes its destructor run at function exit, after the lock
    // is released.
    painting = std::move(it->second);
    mPaintings.erase(it);
  }
}

void SimCore::stopPaintingType(int32_t streamType) {
  // Removed painters are collected here so that all of them are destroyed together once
  // mPaintingMutex is released.
  std::vector<Painting> stopped;
  {
    std::lock_guard<std::mutex> lock(mPaintingMutex);
    for (auto it = mPaintings.begin(); it != mPaintings.end();) {
      if (streamType == 0 || it->second.streamType == streamType) {
        stopped.push_back(std::move(it->second));
        it = mPaintings.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void SimCore::emit(std::chrono::milliseconds delay, SimEventData data) {
  // The close bookkeeping runs inside the task rather than when emit is called, so a delayed
  // closed event clears the call only when it is delivered.
  mScheduler->post(delay, [this, data = std::move(data)]() mutable {
    if (data.type == VNTR_QEN_SIP_CALL_CLOSED) {
      bool ended = false;
      {
        std::lock_guard<std::mutex> lock(mMutex);
        // A hang-up forgets the call before its closed event is delivered.
        ended = isCurrent(data.callHandle) || mCall.handle == VNTR_QEN_INVALID_HANDLE;
        // Only a call that is still current is cleared; after terminateCall the handle is already
        // -1, which makes ended true without clearing anything.
        if (isCurrent(data.callHandle)) {
          mCall = Call();
        }
      }
      if (ended) {
        // Far-end and content streams end with the call; the local camera stays shown.
        stopPaintingType(VNTR_QEN_STREAM_REMOTE);
        stopPaintingType(VNTR_QEN_STREAM_CONTENT);
      }
    } else if (data.type == VNTR_QEN_SIP_CONTENT_IDLE) {
      // Content painting stops when the idle event is delivered, not when stopContent is called.
      stopPaintingType(VNTR_QEN_STREAM_CONTENT);
    }
    // The sink receives a registered event, which counts as live until SimEvent::release takes it
    // back.
    mEventSink->AppendEvent(SimEvent::create(std::move(data)));
  });
}

void SimCore::log(const char* level, const std::string& message) {
  if (mLogSink == nullptr) {
    return;
  }
  // Zero-initialised, so the level copy, limited to the buffer size minus one, always keeps its
  // terminating NUL.
  VNTR_QEN_LogRecord record{};
  std::strncpy(record.level, level, sizeof(record.level) - 1);
  record.sourceLine = 0;
  record.module = "QENSim";
  mScheduler->post(ms(0), [this, record, message]() mutable {
    // threadId is read inside the task so that it names the core's thread; it is masked to 31 bits
    // to stay a non-negative int32.
    record.threadId = static_cast<int32_t>(std::hash<std::thread::id>()(std::this_thread::get_id()) & 0x7fffffff);
    mLogSink->SystemLog(&record, message.c_str());
  });
}

bool SimCore::isCurrent(int32_t call) const {
  // A -1 handle never matches, even when no call is current and mCall.handle is also -1.
  return call != VNTR_QEN_INVALID_HANDLE && mCall.handle == call;
}

bool SimCore::connected() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCall.connected;
}

int32_t SimCore::checkCall(int32_t call, bool allowNone) const {
  // allowNone lets -1 pass without taking the lock; any other handle must be the current call.
  if (allowNone && call == VNTR_QEN_INVALID_HANDLE) {
    return VNTR_QEN_SUCCESS;
  }
  std::lock_guard<std::mutex> lock(mMutex);
  return isCurrent(call) ? VNTR_QEN_SUCCESS : VNTR_QEN_ERR_INVALID_CALL;
}

void SimCore::onRegister(bool succeeds, int32_t stepDelayMs) {
  SimEventData data;
  data.type = succeeds ? VNTR_QEN_SIP_REGISTER_SUCCESS : VNTR_QEN_SIP_REGISTER_FAILURE;
  if (!succeeds) {
    data.reason = "AUTHFAILED";
  }
  log("INFO", succeeds ? "Registered" : "Registration failed");
  emit(ms(stepDelayMs), std::move(data));
}

int32_t SimCore::placeCall(const std::string& callee, const SimCallScript& script,
                           const SimScenario& media, int32_t callHandle, int32_t* error) {
  // An Error script fails at once and leaves the core's call untouched, so the caller gets -1 and
  // the script's error code.
  if (script.outcome == SimCallScript::Outcome::Error) {
    log("ERROR", "Placing call to " + callee + " failed: " + std::to_string(script.error));
    *error = script.error;
    return VNTR_QEN_INVALID_HANDLE;
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mCall.handle != VNTR_QEN_INVALID_HANDLE) {
      // One call per core: the stand-in has no multi-line support.
      *error = VNTR_QEN_ERR_PLACECALL_LAST;
      return VNTR_QEN_INVALID_HANDLE;
    }
    // Every field is reset before being filled in, so connected and audioOnly start false for the
    // new call.
    mCall = Call();
    mCall.handle = callHandle;
    mCall.callee = callee;
    mCall.script = script;
    // Remote streams get consecutive ids starting at kSimFirstRemoteStreamId; for example, three
    // streams get ids 2, 3 and 4.
    for (int32_t i = 0; i < script.remoteStreams; ++i) {
      mCall.remoteStreamIds.push_back(kSimFirstRemoteStreamId + i);
    }
    mCall.packetsPerSecond = media.packetsPerSecond;
    mCall.packetBytes = media.packetBytes;
    mCall.width = media.videoWidth;
    mCall.height = media.videoHeight;
  }
  log("INFO", "Placing call to " + callee);
  *error = VNTR_QEN_SUCCESS;

  // With stepDelayMs 200, a connecting call posts TRYING at 200 ms, RINGING at 400 ms and the
  // connect step at 600 ms; busy and reject close at 400 ms, and no-answer closes at 600 ms.
  const int32_t step = media.stepDelayMs;
  mScheduler->post(ms(step), [this, callHandle] { progress(callHandle, VNTR_QEN_SIP_CALL_TRYING); });
  switch (script.outcome) {
    case SimCallScript::Outcome::Connect:
      mScheduler->post(ms(2 * step),
                       [this, callHandle] { progress(callHandle, VNTR_QEN_SIP_CALL_RINGING); });
      mScheduler->post(ms(3 * step), [this, callHandle] { connect(callHandle); });
      break;
    case SimCallScript::Outcome::Busy:
      mScheduler->post(ms(2 * step), [this, callHandle] { close(callHandle, "BUSY"); });
      break;
    case SimCallScript::Outcome::NoAnswer:
      mScheduler->post(ms(2 * step),
                       [this, callHandle] { progress(callHandle, VNTR_QEN_SIP_CALL_RINGING); });
      mScheduler->post(ms(3 * step), [this, callHandle] { close(callHandle, "NOANSWER"); });
      break;
    case SimCallScript::Outcome::Reject: {
      // The reason is copied into the lambda because script is only borrowed by reference and the
      // task runs later.
      std::string reason = script.reason;
      mScheduler->post(ms(2 * step), [this, callHandle, reason] { close(callHandle, reason); });
      break;
    }
    case SimCallScript::Outcome::Error:
      break;
  }
  return callHandle;
}

void SimCore::progress(int32_t call, int32_t type) {
  // The callee is copied under the lock so the event can be built and emitted without holding
  // mMutex.
  std::string callee;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!isCurrent(call)) {
      return;
    }
    callee = mCall.callee;
  }
  SimEventData data;
  data.type = type;
  data.callHandle = call;
  data.peerName = callee;
  // Both peerName and calleeDisplayName carry the dialled string.
  data.calleeDisplayName = callee;
  emit(ms(0), std::move(data));
}

void SimCore::close(int32_t call, const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // A call that was already hung up or replaced turns this queued close into a no-op, so no
    // second closed event is sent for it.
    if (!isCurrent(call)) {
      return;
    }
  }
  SimEventData data;
  data.type = VNTR_QEN_SIP_CALL_CLOSED;
  data.callHandle = call;
  data.reason = reason;
  log("INFO", "Call closed: " + reason);
  emit(ms(0), std::move(data));
}

void SimCore::connect(int32_t call) {
  // The snapshot is taken under the lock, so the burst of events below is built without holding
  // mMutex.
  Call snapshot;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!isCurrent(call)) {
      return;
    }
    mCall.connected = true;
    snapshot = mCall;
  }
  log("INFO", "Call connected to " + snapshot.callee);
  auto event = [&](int32_t type) {
    SimEventData data;
    data.type = type;
    data.callHandle = call;
    data.peerName = snapshot.callee;
    return data;
  };
  // Posts, in this order: the connection, the local resolution, the remote stream count, each
  // remote stream's status and size, the active speaker, and finally the scripted after-connect
  // events.
  emit(ms(0), event(VNTR_QEN_SIP_CALL_UAC_CONNECTED));

  SimEventData local = event(VNTR_QEN_STREAM_VIDEO_LOCAL_RESOLUTIONCHANGED);
  local.streamId = kSimLocalStreamId;
  local.width = snapshot.width;
  local.height = snapshot.height;
  emit(ms(0), std::move(local));

  SimEventData refresh = event(VNTR_QEN_REMOTE_VIDEO_REFRESH);
  refresh.remoteVideoStreamCount = static_cast<int32_t>(snapshot.remoteStreamIds.size());
  emit(ms(0), std::move(refresh));
  for (int32_t id : snapshot.remoteStreamIds) {
    SimEventData status = event(VNTR_QEN_REMOTE_VIDEO_STATUSCHANGED);
    status.streamId = id;
    status.remoteVideoDisplayName = snapshot.callee;
    emit(ms(0), std::move(status));
    SimEventData size = event(VNTR_QEN_STREAM_VIDEO_REMOTE_RESOLUTIONCHANGED);
    size.streamId = id;
    size.width = snapshot.width;
    size.height = snapshot.height;
    emit(ms(0), std::move(size));
  }
  if (!snapshot.remoteStreamIds.empty()) {
    SimEventData speaker = event(VNTR_QEN_REFRESH_ACTIVE_SPEAKER);
    // The first remote stream is reported as the active speaker; with no remote streams, no
    // speaker event is sent.
    speaker.streamId = snapshot.remoteStreamIds.front();
    speaker.activeSpeaker = true;
    speaker.activeSpeakerStreamId = snapshot.remoteStreamIds.front();
    emit(ms(0), std::move(speaker));
  }
  for (const SimScriptedEvent& scripted : snapshot.script.afterConnect) {
    SimEventData data = scripted.data;
    // Scripted events without their own handle are bound to this call and posted with their own
    // delayMs.
    if (!scripted.hasCallHandle) {
      data.callHandle = call;
    }
    emit(ms(scripted.delayMs), std::move(data));
  }
  // A zero packet rate starts no media ticks, which also keeps mediaTick's divisions by
  // packetsPerSecond away from zero.
  if (snapshot.packetsPerSecond > 0) {
    mScheduler->post(ms(0), [this, call] { mediaTick(call, 0); });
  }
}

void SimCore::mediaTick(int32_t call, uint32_t sequence) {
  int32_t packetsPerSecond = 0;
  int32_t packetBytes = 0;
  // Stays at stream 2 when the call has no remote streams.
  int32_t remoteStream = kSimFirstRemoteStreamId;
  bool audioOnly = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!isCurrent(call) || !mCall.connected) {
      return;  // the call ended: the stream stops
    }
    packetsPerSecond = mCall.packetsPerSecond;
    packetBytes = mCall.packetBytes;
    audioOnly = mCall.audioOnly;
    if (!mCall.remoteStreamIds.empty()) {
      remoteStream = mCall.remoteStreamIds.front();
    }
  }
  // Audio-only calls keep ticking and advancing the sequence but send no video packets.
  if (!audioOnly) {
    const std::vector<uint8_t> packet = makeVideoPacket(sequence, packetBytes, packetsPerSecond);
    // Timestamps use a 90 kHz clock; at 25 packets per second each packet adds 3600, so sequence
    // 10 is stamped 36000.
    const int32_t timestamp = static_cast<int32_t>(sequence * (90000u / static_cast<uint32_t>(packetsPerSecond)));
    std::lock_guard<std::mutex> lock(mMediaMutex);
    if (mMediaSink != nullptr) {
      // Decoded packets are reported on the first remote stream and encoded ones on the local
      // stream id, each only if its flag is set.
      if ((mMediaFlags & VNTR_QEN_QOE_DECODED_VIDEO) != 0) {
        mMediaSink->DataDecoded(mHandle, remoteStream, 1, packet.data(), packetBytes,
                                VNTR_QEN_QOE_MEDIA_VIDEO, timestamp);
      }
      if ((mMediaFlags & VNTR_QEN_QOE_ENCODED_VIDEO) != 0) {
        mMediaSink->DataEncoded(mHandle, kSimLocalStreamId, 0, packet.data(), packetBytes,
                                VNTR_QEN_QOE_MEDIA_VIDEO, timestamp);
      }
    }
  }
  // The next tick follows after 1000/packetsPerSecond ms, for example 40 ms at 25; the chain ends
  // at the first tick that finds the call gone or not connected.
  mScheduler->post(ms(1000 / packetsPerSecond),
                   [this, call, sequence] { mediaTick(call, sequence + 1); });
}

int32_t SimCore::terminateCall(int32_t call) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!isCurrent(call)) {
      return VNTR_QEN_ERR_INVALID_CALL;
    }
    // Forget the call at once: flow steps and media ticks still queued find it gone.
    mCall = Call();
  }
  log("INFO", "Call terminated");
  // The closed event carries the reason HANGUP; when emit delivers it, the handle is already -1,
  // so far-end and content painting stop.
  SimEventData data;
  data.type = VNTR_QEN_SIP_CALL_CLOSED;
  data.callHandle = call;
  data.reason = "HANGUP";
  emit(ms(0), std::move(data));
  return VNTR_QEN_SUCCESS;
}

int32_t SimCore::startContent(int32_t call, int32_t stepDelayMs) {
  bool supported = true;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Content can only start on a connected call; the script decides whether SENDING or
    // UNSUPPORTED follows after stepDelayMs.
    if (!isCurrent(call) || !mCall.connected) {
      return VNTR_QEN_ERR_INVALID_CALL;
    }
    supported = mCall.script.contentSupported;
  }
  SimEventData data;
  data.type = supported ? VNTR_QEN_SIP_CONTENT_SENDING : VNTR_QEN_SIP_CONTENT_UNSUPPORTED;
  data.callHandle = call;
  emit(ms(stepDelayMs), std::move(data));
  return VNTR_QEN_SUCCESS;
}

int32_t SimCore::stopContent(int32_t call, int32_t stepDelayMs) {
  // Unlike startContent, stopping needs only a current call, connected or not.
  if (checkCall(call, false) != VNTR_QEN_SUCCESS) {
    return VNTR_QEN_ERR_INVALID_CALL;
  }
  SimEventData data;
  data.type = VNTR_QEN_SIP_CONTENT_IDLE;
  data.callHandle = call;
  emit(ms(stepDelayMs), std::move(data));
  return VNTR_QEN_SUCCESS;
}

int32_t SimCore::changeCallMode(int32_t call, int32_t mode) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!isCurrent(call)) {
      return VNTR_QEN_ERR_INVALID_CALL;
    }
    // Any other mode clears audioOnly, so video packets resume on the next media tick.
    mCall.audioOnly = mode == VNTR_QEN_CALL_MODE_AUDIO_ONLY;
  }
  SimEventData data;
  data.type = VNTR_QEN_SIP_CALL_MODE_CHANGED;
  data.callHandle = call;
  data.callMode = mode;
  emit(ms(0), std::move(data));
  return VNTR_QEN_SUCCESS;
}

int32_t SimCore::enableMedia(VNTR_QEN_Media_QoE* sink, uint32_t flags) {
  std::lock_guard<std::mutex> lock(mMediaMutex);
  // A later call replaces both the sink and the flags; the flags choose decoded and/or encoded
  // video reports.
  mMediaSink = sink;
  mMediaFlags = flags;
  return VNTR_QEN_SUCCESS;
}

int32_t SimCore::disableMedia() {
  std::lock_guard<std::mutex> lock(mMediaMutex);
  mMediaSink = nullptr;
  mMediaFlags = 0;
  return VNTR_QEN_SUCCESS;
}

void SimCore::autoDiscovery(int32_t status, const std::string& reason, int32_t stepDelayMs) {
  SimEventData data;
  // Not tied to any call: the event keeps the default call handle of -1.
  data.type = VNTR_QEN_AUTODISCOVERY_STATUS_CHANGED;
  data.autoDiscoveryStatus = status;
  data.reason = reason;
  emit(ms(stepDelayMs), std::move(data));
}

void SimCore::inject(const SimScriptedEvent& event) {
  SimEventData data = event.data;
  if (!event.hasCallHandle) {
    // The current handle is read at injection time, so when no call exists the event carries -1.
    std::lock_guard<std::mutex> lock(mMutex);
    data.callHandle = mCall.handle;
  }
  emit(ms(event.delayMs), std::move(data));
}
