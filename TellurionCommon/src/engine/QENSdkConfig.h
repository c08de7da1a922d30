#pragma once

#include "QENConfigKey.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct QENSdkSession;
class VNTR_QEN_KVList;

// Gives a configuration list back to the SDK that made it.
struct QENKVListDeleter {
  int32_t (*destroyList)(VNTR_QEN_KVList*) = nullptr;
  void operator()(VNTR_QEN_KVList* list) const;
};

// The SDK configuration of the engine: the SDK's configuration list, the page parameters, the
// call settings written into the list, the maximum call rates with the tunnel and SVC flags that
// choose among them, and the hand-over of the list to the SDK (update, register).
//
// Threads: any thread (the owner's operations, the tunnel delegate's worker, init); the list, the
// page parameters and the maxima are guarded by mMutex, which is held while the SDK is called with
// the list but never while a callback runs. Operations that need the SDK core give
// QENSdkSession::kErrNoCore while it does not run. Every write is skipped while there is no list.
// `session` is the engine's and outlives this object.
class QENSdkConfig {
 public:
  explicit QENSdkConfig(const QENSdkSession& session);
  ~QENSdkConfig();

  QENSdkConfig(const QENSdkConfig&) = delete;
  QENSdkConfig& operator=(const QENSdkConfig&) = delete;

  // The list from the loaded SDK (init), and its end (destroy or a failed init).
  void createList();
  void releaseList();
  // Runs `use` with the list (null without one) under the lock, for the SDK calls that take the
  // list (initialise, place a call, unregister). `use` must not call back into this object.
  void withList(const std::function<void(VNTR_QEN_KVList*)>& use);

  void setDefaults();
  // Records the page parameter and writes the key its rule names. The hand-over is the caller's.
  void addAppParam(const std::string& key, const std::string& value);
  // false without a list.
  bool setValue(int32_t key, const char* value);
  // The key's value ("" without a list or for a missing key).
  std::string value(int32_t key) const;

  int updateConfig();
  int updateConfigAndRegisterClient();
  void applyMaxCallrate();

  int setUsername(const std::string& username);
  int setPassword(const std::string& password);
  int setAuthorizationName(const std::string& authorizationName);
  int setUserAgent(const std::string& userAgent);
  int setCallrate(int callrate);
  int setLogLevel(const std::string& level);
  int enableSVC(bool enable);
  int enableContent(bool enable);
  int encryptCall(bool encrypt);
  int setTunnelMode(bool tunnelMode);
  int setMaxCallrates(int maxAVC, int maxSVC, int maxAVCTunnel, int maxSVCTunnel);
  bool isTunnelMode() const { return mTunnelMode.load(); }

  // The tunnel's keys and tunnel mode; an earlier call's proxy keys are cleared.
  int setHttpTunnelVars(const std::string& host, const std::string& port);
  // The proxy's keys; a DOMAIN\user name loses its domain.
  int setHttpConnectVars(const std::string& host, const std::string& port, std::string username,
                         const std::string& password);
  // Tunnel mode off and the whole proxy and tunnel group cleared; registers again when the list
  // held a route. The caller checks that no call is under way.
  int clearHttpRoute();

  // "DEBUG", "INFO", "WARN" or "ERROR"; any other text gives "DEBUG".
  static std::string logLevelText(const std::string& level);

 private:
  using KVListPtr = std::unique_ptr<VNTR_QEN_KVList, QENKVListDeleter>;

  // All with mMutex held.
  void setKeyLocked(QENConfigKey key, const std::string& value);
  std::string getKeyLocked(QENConfigKey key) const;
  int updateConfigLocked();
  int registerClientLocked();
  void clearProxyKeysLocked();
  void clearTunnelKeysLocked();
  // Writes one key and registers the list again.
  int setKeyAndRegister(QENConfigKey key, const std::string& value);

  const QENSdkSession& mSession;
  // Read on the event thread too, so atomic.
  std::atomic<bool> mTunnelMode{false};
  std::atomic<bool> mUseSVC{true};

  mutable std::mutex mMutex;
  KVListPtr mConfigList;                           // guarded by mMutex
  std::map<std::string, std::string> mAppParams;  // guarded by mMutex
  int32_t mMaxAVC = 1024;                          // guarded by mMutex
  int32_t mMaxSVC = 1024;                          // guarded by mMutex
  int32_t mMaxAVCTunnel = 512;                     // guarded by mMutex
  int32_t mMaxSVCTunnel = 512;                     // guarded by mMutex
};
