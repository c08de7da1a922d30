#pragma once

#include "AVCClient.h"
#include "CallbackGate.h"
#include "IAVCCallbackDispatch.h"
#include "IAutoDiscovery.h"
#include "TLRN_AVC_Event.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

class AVCEventParam;

// Places a call whose route is decided when it is made: asks the engine's tunnel auto-discovery
// whether the service is reachable without the HTTP tunnel, and on its answer places the call
// directly, reports status 3029, or (for servers too old for the engine's discovery) decides by
// the SIP OPTIONS probe. Logs under "autodisc".
//
// Threads: the setters and performAutoDiscovery run on the caller's thread; the discovery events
// (and so onAutoDiscoverySuccess and doSipUdpAutoDiscovery) arrive on the engine event thread,
// which the probe blocks for one to three seconds. The engine holds this object only through its
// discovery callback, which passes through a gate that the destructor closes: no event reaches
// the delegate once its destructor has begun, and the destructor waits for one in progress.
class AVCAutoDiscoveryDelegate {
 public:
  AVCAutoDiscoveryDelegate();
  ~AVCAutoDiscoveryDelegate();
  AVCAutoDiscoveryDelegate(const AVCAutoDiscoveryDelegate&) = delete;
  AVCAutoDiscoveryDelegate& operator=(const AVCAutoDiscoveryDelegate&) = delete;

  // Takes the engine (any type with both faces; QENWrapper has them) and registers the
  // discovery callback with it. Null -> std::invalid_argument("avcClient"), nothing changes.
  template <class Engine>
  void setAVCClient(std::shared_ptr<Engine> engine) {
    if (!engine) throw std::invalid_argument("avcClient");
    std::shared_ptr<IAutoDiscovery> discovery(engine, static_cast<IAutoDiscovery*>(engine.get()));
    setEngine(std::shared_ptr<AVCClient>(engine), std::move(discovery));
  }
  // Null -> std::invalid_argument("avcDispatch"), nothing changes.
  void setAVCDispatch(std::shared_ptr<IAVCCallbackDispatch> dispatch);

  // Starts discovery toward the callee's destination (port "5061" unless it names one).
  // Returns the engine's answer (0: started, the outcome follows as an event), or 0 without an
  // engine. Empty callee -> std::invalid_argument("callee"), nothing changes.
  int performAutoDiscovery(CallAddress callee);

  void onAutoDiscoveryEvent(const TLRN_AVC_Event& event, AVCEventParam* param);
  int onAutoDiscoverySuccess();
  int doSipUdpAutoDiscovery();

  // Host and port of a callee "user@host", "user@host:port" or "host:port:x".
  struct Destination {
    CallAddress address;  // CallAddress::destination(): what follows the user part
    std::string host;
    std::string port;     // the callee's, or the default when it names none
  };
  static Destination destinationOf(const CallAddress& callee, const std::string& defaultPort);

 private:
  void setEngine(std::shared_ptr<AVCClient> client, std::shared_ptr<IAutoDiscovery> discovery);
  void reportUnreachable();

  // Set on the caller's thread and read on the engine event thread, so each use takes a copy.
  mutable std::mutex mMutex;
  std::shared_ptr<AVCClient> mAVCClient;            // guarded by mMutex
  std::shared_ptr<IAutoDiscovery> mAutoDiscovery;   // guarded by mMutex; the engine's other face
  std::shared_ptr<IAVCCallbackDispatch> mAVCDispatch;  // guarded by mMutex
  CallAddress mCallee;                              // guarded by mMutex
  std::shared_ptr<CallbackGate> mGate = std::make_shared<CallbackGate>();
};
