#pragma once

#include "CallSide.h"

#include <memory>
#include <string>

class AppMessageHandler;
class AVCMessageBridge;
class QENMediaSource;
class TLRNAVCClient;
class WebSocketPPService;

// The host program's call side: the process-wide call client, the media socket, the media sink
// and the page bridge. Nothing of it exists until the page reports that its callbacks are
// registered; then init() builds and wires it in an order the rest of the host relies on: the
// bridges are wired before they are registered with the router (registering the page bridge
// runs the call commands the router held back), and the client is initialised after those
// commands, so that the parameters they collected reach the engine.
//
// The entity holds the only strong reference to the call client in the host program: releasing
// it (destruction) ends the client, its engine and the SDK.
//
// Threads: every operation runs on the host's main thread; the entity takes no lock. init()
// starts the media socket's loop thread; destroy() and the destructor stop and join it.
class AVCEntity : public CallSide {
 public:
  explicit AVCEntity(std::string appFolder);
  ~AVCEntity() override;

  AVCEntity(const AVCEntity&) = delete;
  AVCEntity& operator=(const AVCEntity&) = delete;

  // Hands the router to the bridge and the sink (when they exist); registers nothing.
  void setMessageHandler(std::shared_ptr<AppMessageHandler> router);
  // Builds and wires the call side once; a second call does nothing and returns the first
  // result. The result is the call client's init() result (0 when the engine is ready).
  int init() override;
  // Stops the media socket when the call side was built.
  void destroy() override;

 private:
  std::shared_ptr<WebSocketPPService> mMediaSocket;
  std::shared_ptr<TLRNAVCClient> mClient;
  std::shared_ptr<QENMediaSource> mMediaSink;
  std::shared_ptr<AVCMessageBridge> mBridge;
  std::shared_ptr<AppMessageHandler> mRouter;
  const std::string mAppFolder;
  bool mInited = false;
  int mInitResult = 0;
  bool mSocketStopped = false;  // the controller and the destructor both ask
};
