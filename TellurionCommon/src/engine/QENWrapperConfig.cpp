// QENWrapper: the SDK configuration list, page parameters and call settings.
#include "QENWrapper.h"

#include "LogRedaction.h"
#include "QENSdkModule.h"
#include "TLLogger.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace {
constexpr const char* kCategory = "qen";

const char* boolText(bool value) { return value ? "true" : "false"; }

// The SDK's proxy and tunnel keys. Every call writes the whole group, so that nothing of an
// earlier call's route (a proxy, its credentials, the tunnel) goes with the next one.
constexpr int32_t kProxyInUse = 31;
constexpr int32_t kProxyTexts[] = {32, 33, 34, 35, 36, 37, 38, 39};
constexpr int32_t kTunnelInUse = 45;
constexpr int32_t kTunnelTexts[] = {46, 47, 48, 49, 50};
constexpr int32_t kTunnelMediaFlag = 51;
}  // namespace

std::string QENWrapper::logLevelText(const std::string& level) {
  for (const char* known : {"DEBUG", "INFO", "WARN", "ERROR"}) {
    if (level == known) return level;
  }
  return "DEBUG";
}

void QENWrapper::setKeyLocked(int32_t key, const std::string& value) {
  if (mConfigList) mConfigList->Set(key, value.c_str());
}

bool QENWrapper::setConfigValue(int32_t key, const char* value) {
  std::lock_guard<std::mutex> lock(mConfigMutex);
  if (!mConfigList) return false;
  mConfigList->Set(key, value != nullptr ? value : "");
  return true;
}

std::string QENWrapper::getConfigValue(int32_t key) const {
  std::lock_guard<std::mutex> lock(mConfigMutex);
  return getKeyLocked(key);
}

std::string QENWrapper::getKeyLocked(int32_t key) const {
  if (!mConfigList) return std::string();
  std::array<char, VNTR_QEN_KV_MAX_VALUE> buffer{};
  mConfigList->Get(key, buffer.data(), static_cast<int32_t>(buffer.size()));
  buffer.back() = '\0';  // a value cut to fit still ends inside the buffer
  return std::string(buffer.data());
}

std::map<std::string, std::string> QENWrapper::getAppParams() const {
  std::lock_guard<std::mutex> lock(mConfigMutex);
  return mAppParams;
}

void QENWrapper::setConfigDefaults() {
  static const std::pair<int32_t, const char*> kDefaults[] = {
      {40, "VNTR_QEN_TELLURION"}, {27, ""},      {2, "TCP"},     {3, "off"},    {5, "Tellurion_USER"},
      {1, ""},                    {11, "off"},   {10, "1024"},   {9, "1"},      {18, "true"},
      {28, "true"},               {19, "DEBUG"}, {54, "false"},  {26, "true"},  {41, "true"},
      {60, "false"},              {61, "false"}, {62, "false"},  {63, "true"},  {65, "false"}};
  std::lock_guard<std::mutex> lock(mConfigMutex);
  for (const auto& [key, value] : kDefaults) setKeyLocked(key, value);
}

void QENWrapper::addAppParam(const std::string& key, const std::string& value) {
  TL_INFO_LOG(kCategory, "Param added. Key: " << LogRedaction::shown(key)
                                              << ", Value: " << LogRedaction::value(key, value));
  if (key.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mConfigMutex);
    mAppParams[key] = value;
    const bool isBool = value == "true" || value == "false";
    const bool nonEmpty = !value.empty();
    if (key == "user") {
      TL_DEBUG_LOG(kCategory, "Browser setting user name = " << LogRedaction::shown(value));
      if (nonEmpty) setKeyLocked(5, value);
    } else if (key == "callrate") {
      TL_DEBUG_LOG(kCategory, "Browser setting callrateparam = " << LogRedaction::shown(value));
      if (nonEmpty) setKeyLocked(10, value);
    } else if (key == "svc") {
      TL_DEBUG_LOG(kCategory, "Browser setting svc = " << LogRedaction::shown(value));
      if (isBool) setKeyLocked(18, value);
    } else if (key == "dba") {
      TL_DEBUG_LOG(kCategory, "Browser setting dba enabled = " << LogRedaction::shown(value));
      if (isBool) setKeyLocked(26, value);
    } else if (key == "lpr") {
      TL_DEBUG_LOG(kCategory, "Browser setting lpr enabled = " << LogRedaction::shown(value));
      if (isBool) setKeyLocked(28, value);
    } else if (key == "bfcp") {
      TL_DEBUG_LOG(kCategory, "Browser setting bfcp enabled = " << LogRedaction::shown(value));
      if (isBool) setKeyLocked(54, value);
    } else if (key == "qos") {
      TL_DEBUG_LOG(kCategory, "Browser setting qosparam = " << LogRedaction::shown(value));
      if (isBool) setKeyLocked(25, value);
    } else if (key == "pluginLogLevel") {
      TL_DEBUG_LOG(kCategory, "Browser setting plugin log level = " << LogRedaction::shown(value));
      if (nonEmpty) {
        std::string upper = value;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        const std::string level = logLevelText(upper);
        TL_DEBUG_LOG(kCategory, "Setting QEN log level to " << level);
        setKeyLocked(19, level);
      }
    } else if (key == "userAgent") {
      TL_DEBUG_LOG(kCategory, "Browser setting user agent = " << LogRedaction::shown(value));
      if (nonEmpty) setKeyLocked(20, value);
    } else if (key == "qendump") {
      TL_DEBUG_LOG(kCategory, "Enable/disable QEN crash dump = " << LogRedaction::shown(value));
      if (nonEmpty) setKeyLocked(65, value);
    } else if (key == "forcecrash") {
      // A test hook of the original plug-in; a page may not end the process here.
      TL_DEBUG_LOG(kCategory,
                   "Creating a force-crash of the plugin = " << LogRedaction::shown(value));
    }
  }
  if (mInited) updateConfig();
}

int QENWrapper::updateConfigLocked() {
  const int32_t core = mCoreHandle;
  if (core == -1 || !sdk()) {
    TL_WARN_LOG(kCategory, "Calling with invalid core handle");
    return kErrNoCore;
  }
  const int r = sdk()->UpdateConfig(core, mConfigList.get());
  if (r != 0) TL_ERROR_LOG(kCategory, "Error on VNTR_QEN_UpdateConfig, error = " << r);
  return r;
}

int QENWrapper::updateConfig() {
  std::lock_guard<std::mutex> lock(mConfigMutex);
  return updateConfigLocked();
}

int QENWrapper::registerClientLocked() {
  int r = updateConfigLocked();
  if (r != 0) {
    TL_INFO_LOG(kCategory, "Error updating config: " << r);
    return r;
  }
  r = sdk()->RegisterClient(mCoreHandle, mConfigList.get(), 0, 0);
  if (r != 0) TL_INFO_LOG(kCategory, "Error registering client: " << r);
  return r;
}

int QENWrapper::updateConfigAndRegisterClient() {
  std::lock_guard<std::mutex> lock(mConfigMutex);
  return registerClientLocked();
}

void QENWrapper::applyMaxCallrate() {
  int rate = 0;
  {
    std::lock_guard<std::mutex> lock(mConfigMutex);
    const auto it = mAppParams.find("callrate");
    if (it != mAppParams.end() && !it->second.empty()) return;  // the page's own rate stands
    const bool tunnel = mTunnelMode;
    const bool svc = mUseSVC;
    rate = tunnel ? (svc ? maxSVCTunnel : maxAVCTunnel) : (svc ? maxSVC : maxAVC);
  }
  setCallrate(rate);
}

int QENWrapper::setUsername(const std::string& username) {
  TL_INFO_LOG(kCategory, "setUsername: " << LogRedaction::shown(username));
  std::lock_guard<std::mutex> lock(mConfigMutex);
  setKeyLocked(5, username);
  const int r = registerClientLocked();
  if (r != 0) TL_WARN_LOG(kCategory, "Error calling setUsername: " << r);
  return r;
}

int QENWrapper::setPassword(const std::string& password) {
  TL_INFO_LOG(kCategory, "setPassword called");
  std::lock_guard<std::mutex> lock(mConfigMutex);
  setKeyLocked(8, password);
  const int r = registerClientLocked();
  if (r != 0) TL_WARN_LOG(kCategory, "Error calling setPassword: " << r);
  return r;
}

int QENWrapper::setAuthorizationName(const std::string& authorizationName) {
  TL_INFO_LOG(kCategory, "setAuthorizationName: " << LogRedaction::shown(authorizationName));
  std::lock_guard<std::mutex> lock(mConfigMutex);
  setKeyLocked(7, authorizationName);
  const int r = registerClientLocked();
  if (r != 0) TL_WARN_LOG(kCategory, "Error calling setAuthorizationName: " << r);
  return r;
}

int QENWrapper::setUserAgent(const std::string& userAgent) {
  TL_INFO_LOG(kCategory, "setUserAgent: " << LogRedaction::shown(userAgent));
  std::lock_guard<std::mutex> lock(mConfigMutex);
  setKeyLocked(20, userAgent);
  const int r = registerClientLocked();
  if (r != 0) TL_WARN_LOG(kCategory, "Error calling setUserAgent: " << r);
  return r;
}

int QENWrapper::setCallrate(int callrate) {
  TL_INFO_LOG(kCategory, "Setting the callrate to " << callrate);
  std::lock_guard<std::mutex> lock(mConfigMutex);
  setKeyLocked(10, std::to_string(callrate));
  const int r = updateConfigLocked();
  if (r != 0) TL_WARN_LOG(kCategory, "setCallrate(" << callrate << ") failed with error = " << r);
  return r;
}

int QENWrapper::setLogLevel(std::string level) {
  const std::string text = logLevelText(level);
  TL_INFO_LOG(kCategory, "Setting QEN log level to " << text);
  std::lock_guard<std::mutex> lock(mConfigMutex);
  setKeyLocked(19, text);
  return updateConfigLocked();
}

int QENWrapper::enableSVC(bool enable) {
  const int32_t core = mCoreHandle;
  if (core == -1 || !sdk()) {
    TL_DEBUG_LOG(kCategory, "enableSVC(" << (enable ? 1 : 0) << ") called with invalid handle");
    return kErrNoCore;
  }
  TL_INFO_LOG(kCategory, "Setting SVC state to " << (enable ? 1 : 0));
  std::lock_guard<std::mutex> lock(mConfigMutex);
  setKeyLocked(18, boolText(enable));
  mUseSVC = enable;
  return sdk()->UpdateConfig(core, mConfigList.get());
}

int QENWrapper::enableContent(bool enable) {
  const int32_t core = mCoreHandle;
  if (core == -1 || !sdk()) {
    TL_ERROR_LOG(kCategory, "enableContent(" << boolText(enable) << ") called with invalid handle");
    return kErrNoCore;
  }
  TL_INFO_LOG(kCategory, "Enabling content : " << boolText(enable));
  std::lock_guard<std::mutex> lock(mConfigMutex);
  setKeyLocked(54, boolText(enable));
  return sdk()->UpdateConfig(core, mConfigList.get());
}

int QENWrapper::setTunnelMode(bool tunnelMode) {
  TL_DEBUG_LOG(kCategory, boolText(tunnelMode));
  mTunnelMode = tunnelMode;
  applyMaxCallrate();
  return 0;
}

int QENWrapper::setMaxCallrates(int maxAVCRate, int maxSVCRate, int maxAVCTunnelRate,
                                int maxSVCTunnelRate) {
  {
    std::lock_guard<std::mutex> lock(mConfigMutex);
    maxAVC = maxAVCRate;
    maxSVC = maxSVCRate;
    maxAVCTunnel = maxAVCTunnelRate;
    maxSVCTunnel = maxSVCTunnelRate;
  }
  TL_INFO_LOG(kCategory, "setMaxCallrates: " << maxAVCRate << ", " << maxSVCRate << ", "
                                             << maxAVCTunnelRate << ", " << maxSVCTunnelRate);
  applyMaxCallrate();
  return 0;
}

int QENWrapper::encryptCall(bool encrypt) {
  TL_DEBUG_LOG(kCategory, "encryptCall : Setting security " << (encrypt ? 1 : 0));
  if (mCoreHandle == -1) {
    TL_ERROR_LOG(kCategory, "encryptCall called with invalid handle " << (encrypt ? 1 : 0));
    return kErrNoCore;
  }
  std::lock_guard<std::mutex> lock(mConfigMutex);
  if (encrypt) {
    setKeyLocked(2, "TLS");
    setKeyLocked(3, "off");
    setKeyLocked(1, "Lymv_Isjtno");
    setKeyLocked(11, "auto");
  } else {
    setKeyLocked(2, "TCP");
    setKeyLocked(3, "off");
    setKeyLocked(1, "");
    setKeyLocked(11, "off");
  }
  return registerClientLocked();
}

void QENWrapper::clearProxyKeysLocked() {
  setKeyLocked(kProxyInUse, "false");
  for (int32_t key : kProxyTexts) setKeyLocked(key, "");
}

void QENWrapper::clearTunnelKeysLocked() {
  setKeyLocked(kTunnelInUse, "false");
  for (int32_t key : kTunnelTexts) setKeyLocked(key, "");
  setKeyLocked(kTunnelMediaFlag, "false");
}

int QENWrapper::clearHttpTunnelVars() {
  TL_INFO_LOG(kCategory, "clearHttpTunnelVars");
  if (mCallHandle != -1 || mCallConnected) {
    // The call under way keeps its route; the new call will be refused anyway.
    TL_WARN_LOG(kCategory, "A call is under way; its proxy and tunnel settings stay");
    return kErrCallInProgress;
  }
  // Leaving the tunnel chooses the call rate again; otherwise the rate in force (the page's own,
  // perhaps) stands.
  if (mTunnelMode) setTunnelMode(false);
  std::lock_guard<std::mutex> lock(mConfigMutex);
  if (!mConfigList) return 0;
  const bool routed = getKeyLocked(kProxyInUse) == "true" || getKeyLocked(kTunnelInUse) == "true";
  clearProxyKeysLocked();
  clearTunnelKeysLocked();
  // The SDK registered through the old route: it learns of the direct one before the call. A
  // list that held no route rides along with the call as it is.
  if (!routed) return 0;
  const int r = registerClientLocked();
  if (r != 0) TL_ERROR_LOG(kCategory, "Error on VNTR_QEN_RegisterClient, error = " << r);
  return r;
}

int QENWrapper::setHttpTunnelVars(const std::string& host, const std::string& port) {
  TL_INFO_LOG(kCategory, "setHttpTunnelVars(" << LogRedaction::shown(host) << ":"
                                              << LogRedaction::shown(port));
  // The rate is chosen before SVC is switched off below, with the SVC flag then in force.
  setTunnelMode(true);
  {
    std::lock_guard<std::mutex> lock(mConfigMutex);
    // An earlier call's proxy is not this call's: the tunnel worker names this call's own, if any.
    clearProxyKeysLocked();
    setKeyLocked(45, "true");
    setKeyLocked(46, host);
    setKeyLocked(47, port);
    setKeyLocked(48, host);
    setKeyLocked(49, port);
    setKeyLocked(50, "TCP/RTP/AVP");
  }
  enableSVC(false);
  std::lock_guard<std::mutex> lock(mConfigMutex);
  setKeyLocked(51, "true");
  const int r = registerClientLocked();
  if (r != 0) TL_ERROR_LOG(kCategory, "Error on VNTR_QEN_RegisterClient, error = " << r);
  return r;
}

int QENWrapper::setHttpConnectVars(const std::string& host, const std::string& port,
                                   std::string username, const std::string& password) {
  TL_INFO_LOG(kCategory, "setHttpConnectVars(" << LogRedaction::shown(host) << ":"
                                               << LogRedaction::shown(port)
                                               << ", username = " << LogRedaction::shown(username));
  const std::size_t slash = username.find('\\');
  if (slash != std::string::npos) {
    const std::string bare = username.substr(slash + 1);
    TL_INFO_LOG(kCategory, "Proxy username " << LogRedaction::shown(username)
                                             << " to be replaced with " << LogRedaction::shown(bare)
                                             << " before being passed to QEN");
    username = bare;
  }
  std::lock_guard<std::mutex> lock(mConfigMutex);
  setKeyLocked(31, "true");
  setKeyLocked(32, host);
  setKeyLocked(33, port);
  setKeyLocked(36, host);
  setKeyLocked(37, port);
  // Without a user name there are no credentials: cleared, never an earlier proxy's.
  const std::string& secret = username.empty() ? username : password;
  setKeyLocked(34, username);
  setKeyLocked(35, secret);
  setKeyLocked(38, username);
  setKeyLocked(39, secret);
  const int r = registerClientLocked();
  if (r != 0) TL_ERROR_LOG(kCategory, "Error on VNTR_QEN_RegisterClient, error = " << r);
  return r;
}
