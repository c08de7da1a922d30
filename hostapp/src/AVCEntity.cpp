#include "AVCEntity.h"

#include "AVCMessageBridge.h"
#include "AppMessageHandler.h"
#include "QENMediaSource.h"
#include "TLLogger.h"
#include "TLRNAVCClient.h"
#include "WebSocketPPService.h"

namespace {
constexpr const char* kCategory = "avc";
}  // namespace

AVCEntity::AVCEntity(std::string appFolder) : mAppFolder(std::move(appFolder)) {
  TL_INFO_LOG(kCategory, mAppFolder);
}

AVCEntity::~AVCEntity() {
  TL_INFO_LOG(kCategory, "");
  destroy();
  mMediaSocket.reset();
  mClient.reset();
  // The router holds the bridge and the bridge the router: break the cycle, or neither is ever
  // freed. The client, and with it every reporting thread, is gone by now.
  if (mBridge) mBridge->setMessageHandler(nullptr);
  if (mMediaSink) mMediaSink->setMessageHandler(nullptr);
  mMediaSink.reset();
  mBridge.reset();
  mRouter.reset();
  TL_INFO_LOG(kCategory, "Destroy done");
}

void AVCEntity::setMessageHandler(std::shared_ptr<AppMessageHandler> router) {
  TL_DEBUG_LOG(kCategory, "After set message callback");
  mRouter = std::move(router);
  if (mBridge) mBridge->setMessageHandler(mRouter);
  if (mMediaSink) mMediaSink->setMessageHandler(mRouter);
}

int AVCEntity::init() {
  TL_INFO_LOG(kCategory, "");
  if (mInited) {
    // The router keeps the first bridges; a second set would only fight over port 9010.
    TL_WARN_LOG(kCategory, "The call side is already built");
    return mInitResult;
  }
  mClient = TLRNAVCClient::getInstance(mAppFolder);
  // The host program's kind enables the engine's media sink.
  mClient->setPluginType(PluginType::HostProgram);

  mMediaSocket = std::make_shared<WebSocketPPService>("WebSocketService");

  mMediaSink = std::make_shared<QENMediaSource>();
  mClient->setQENMedia(mMediaSink);

  mBridge = std::make_shared<AVCMessageBridge>();
  mBridge->setAVCClient(mClient);
  mBridge->setClientParameters(mClient);
  mClient->setBrowserAgent(mBridge);
  mClient->setAVCDispatch(mBridge);

  mBridge->setMessageHandler(mRouter);
  mMediaSink->setMessageHandler(mRouter);

  if (mRouter) {
    // Delivers, on this thread, the call commands held back until now (before the socket starts
    // and before the client is initialised).
    mRouter->registerMessageBridge(mBridge, TARGET_AVC_CLIENT);
    mRouter->registerMessageBridge(mMediaSocket, TARGET_MEDIA_SOCKET);
  }

  mMediaSocket->start();
  mMediaSocket->run(true);

  mInitResult = mBridge->initClient();
  if (mInitResult != 0) {
    TL_ERROR_LOG(kCategory, "The call client failed to start: " << mInitResult);
  }
  mInited = true;
  return mInitResult;
}

void AVCEntity::destroy() {
  TL_DEBUG_LOG(kCategory, (mInited ? "true" : "false"));
  if (mInited && mMediaSocket && !mSocketStopped) {
    mMediaSocket->stop();
    mSocketStopped = true;
  }
}
