#pragma once

#include "SimEvent.h"
#include "SimPainter.h"
#include "SimScenario.h"
#include "SimScheduler.h"
#include "VNTR_QEN_Sdk.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One SDK core (VNTR_QEN_Initialize .. VNTR_QEN_Destroy): its sinks, its call, and the one SDK
// thread that produces all its events, log lines and media packets. Entry points call it from any
// thread; the call state is guarded by mMutex; sinks are always called on the core's thread,
// never with mMutex held. Destruction joins the thread: no sink is called afterwards.
class SimCore {
 public:
  SimCore(int32_t handle, VNTR_QEN_EventQ* eventSink, VNTR_QEN_LogCallback* logSink);
  ~SimCore();
  SimCore(const SimCore&) = delete;
  SimCore& operator=(const SimCore&) = delete;

  int32_t handle() const { return mHandle; }

  // Hand one event to the event sink after delay, from the core's thread.
  void emit(std::chrono::milliseconds delay, SimEventData data);
  // One SDK log line to the log sink, from the core's thread.
  void log(const char* level, const std::string& message);

  void onRegister(bool succeeds, int32_t stepDelayMs);
  // Starts a call as the script says; returns the call handle, or -1 with *error set.
  int32_t placeCall(const std::string& callee, const SimCallScript& script,
                    const SimScenario& media, int32_t callHandle, int32_t* error);
  int32_t terminateCall(int32_t call);
  int32_t startContent(int32_t call, int32_t stepDelayMs);
  int32_t stopContent(int32_t call, int32_t stepDelayMs);
  int32_t changeCallMode(int32_t call, int32_t mode);
  // 0 when call is the current call (or -1 is allowed and given).
  int32_t checkCall(int32_t call, bool allowNone) const;
  bool connected() const;
  int32_t enableMedia(VNTR_QEN_Media_QoE* sink, uint32_t flags);
  int32_t disableMedia();
  void autoDiscovery(int32_t status, const std::string& reason, int32_t stepDelayMs);
  // A scripted or injected event; one without its own call handle takes the current call.
  void inject(const SimScriptedEvent& event);

  // Paints the stream into the X11 window (replacing its previous window) until stopPainting,
  // the call's end for far-end and content streams, the content's end, or the core's end.
  // False when no X connection can be opened.
  bool startPainting(int32_t streamType, int32_t streamId, uint32_t window);
  void stopPainting(int32_t streamId);

  void setVolume(bool speaker, int32_t volume) { (speaker ? mSpeakerVolume : mMicrophoneVolume) = volume; }
  int32_t volume(bool speaker) const { return speaker ? mSpeakerVolume.load() : mMicrophoneVolume.load(); }

 private:
  struct Call {
    int32_t handle = VNTR_QEN_INVALID_HANDLE;
    std::string callee;
    SimCallScript script;
    bool connected = false;
    bool audioOnly = false;
    std::vector<int32_t> remoteStreamIds;
    int32_t packetsPerSecond = 0;
    int32_t packetBytes = 0;
    int32_t width = 0;
    int32_t height = 0;
  };

  // Flow steps run on the core's thread; each first checks that its call is still the current one.
  void progress(int32_t call, int32_t type);
  void connect(int32_t call);
  void close(int32_t call, const std::string& reason);
  void mediaTick(int32_t call, uint32_t sequence);
  bool isCurrent(int32_t call) const;  // needs mMutex held
  // Ends the painting of every stream of that type (0: every type).
  void stopPaintingType(int32_t streamType);

  struct Painting {
    int32_t streamType = 0;
    std::unique_ptr<SimPainter> painter;
  };

  const int32_t mHandle;
  VNTR_QEN_EventQ* const mEventSink;
  VNTR_QEN_LogCallback* const mLogSink;  // may be null

  std::atomic<int32_t> mSpeakerVolume{50};
  std::atomic<int32_t> mMicrophoneVolume{50};

  mutable std::mutex mMutex;
  Call mCall;                            // guarded by mMutex; handle -1 when there is none
  // Held while a media notification runs, so that disableMedia() returns only when none runs.
  std::mutex mMediaMutex;
  VNTR_QEN_Media_QoE* mMediaSink = nullptr;  // guarded by mMediaMutex
  uint32_t mMediaFlags = 0;                  // guarded by mMediaMutex

  // Painters are moved out under the mutex and destroyed (joined) outside it, so that a join
  // never holds up another entry point.
  std::mutex mPaintingMutex;
  std::map<int32_t, Painting> mPaintings;  // by stream id; guarded by mPaintingMutex

  // Last member: destroyed (stopped and joined) first, while everything its tasks use still lives.
  std::unique_ptr<SimScheduler> mScheduler;
};

// Stream ids the stand-in gives its video streams.
constexpr int32_t kSimLocalStreamId = 1;
constexpr int32_t kSimFirstRemoteStreamId = 2;
constexpr int32_t kSimContentStreamId = 100;
