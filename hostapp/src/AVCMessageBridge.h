#pragma once

#include "AVCClient.h"
#include "AVCCommandTable.h"
#include "BrowserAgent.h"
#include "MessageBridge.h"
#include "MessageHandler.h"
#include "PageEventWriter.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

class AVCClientParameters;

// The router's endpoint for the page's call commands (target "avcClient", id 3) and the call
// client's way back to the page. As a bridge it reads each command and runs it through the
// command table (AVCCommandTable); as a PageEventWriter it turns each client callback into one
// JSON event for the page (target 2); as BrowserAgent it answers the tunnel's proxy question
// from the system settings.
//
// The bridge answers the page only with "unsupportedTarget" and "illegalCommand"; everything else,
// success included, shows in the log and in the events that follow. A parameter of the wrong JSON
// type, or a client operation that throws, costs that command only (logged, no answer). Every
// line about a received message names AVCMessageBridge::receiveMessage, whether the router read
// the message (receivePageMessage) or the bridge reads it itself.
//
// Threads: receiveMessage(), initClient() and the commands run on the host's main thread, the only
// thread that touches the collected parameters. The events and sendMessage() run on whatever
// thread reports (engine, worker pool, control bar, tunnel). The proxy callback is guarded by its
// own mutex and never called under it.
class AVCMessageBridge : public MessageBridge,
                         public PageEventWriter,
                         public BrowserAgent,
                         private AVCCommandTable::Host {
 public:
  using ParamMap = std::map<std::string, std::string>;

  AVCMessageBridge();
  ~AVCMessageBridge() override;

  AVCMessageBridge(const AVCMessageBridge&) = delete;
  AVCMessageBridge& operator=(const AVCMessageBridge&) = delete;

  // The call client, held weakly and locked anew for every command.
  void setAVCClient(std::weak_ptr<AVCClient> client);
  // Where "addParam" and "tryProxyCredentials" reach the client's parameters, held weakly; without
  // it they only collect (addParam) or do nothing (tryProxyCredentials).
  void setClientParameters(std::weak_ptr<AVCClientParameters> parameters);
  // init() on the call client with the parameters collected so far; the client's result, or -1
  // when the client is gone.
  int initClient();

  // MessageBridge
  void receiveMessage(const std::string& text) override;
  void receivePageMessage(const std::string& text, const Json::Value& message) override;
  void sendMessage(const std::string& text) override;

  // BrowserAgent: answers through `callback` before returning.
  void detectProxySettings(const std::string& url, ProxyCallback callback) override;

 private:
  // AVCCommandTable::Host
  ParamMap& collectedParams() override;
  std::shared_ptr<AVCClientParameters> clientParameters() override;
  void answerProxyQuestion(const ProxySettingsMap& settings) override;

  std::weak_ptr<AVCClient> mClient;
  std::weak_ptr<AVCClientParameters> mClientParameters;
  std::mutex mProxyMutex;
  ProxyCallback mProxyCallback;  // guarded by mProxyMutex
  ParamMap mParams;              // main thread only
};
