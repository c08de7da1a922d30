// QENWrapper: the SDK configuration list, page parameters and call settings.
#include "QENWrapper.h"

#include "LogRedaction.h"
#include "QENConfigKey.h"
#include "QENSdkModule.h"
#include "TLLogger.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace {
constexpr const char* kCategory = "qen";

const char* boolText(bool value) { return value ? "true" : "false"; }

using Key = QENConfigKey;

// The SDK's proxy and tunnel keys. Every call writes the whole group, so that nothing of an
// earlier call's route (a proxy, its credentials, the tunnel) goes with the next one.
constexpr Key kProxyTexts[] = {Key::ProxyHost,     Key::ProxyPort,     Key::ProxyUser,
                               Key::ProxyPassword, Key::ProxyHostCopy, Key::ProxyPortCopy,
                               Key::ProxyUserCopy, Key::ProxyPasswordCopy};
constexpr Key kTunnelTexts[] = {Key::TunnelHost, Key::TunnelPort, Key::TunnelHostCopy,
                                Key::TunnelPortCopy, Key::TunnelMediaTransport};
}  // namespace

std::string QENWrapper::logLevelText(const std::string& level) {
  for (const char* known : {"DEBUG", "INFO", "WARN", "ERROR"}) {
    if (level == known) return level;
  }
  return "DEBUG";
}

void QENWrapper::setKeyLocked(QENConfigKey key, const std::string& value) {
  if (mConfigList) mConfigList->Set(static_cast<int32_t>(key), value.c_str());
}

bool QENWrapper::setConfigValue(int32_t key, const char* value) {
  std::lock_guard<std::mutex> lock(mConfigMutex);
  if (!mConfigList) return false;
  mConfigList->Set(key, value != nullptr ? value : "");
  return true;
}

std::string QENWrapper::getConfigValue(int32_t key) const {
  std::lock_guard<std::mutex> lock(mConfigMutex);
  return getKeyLocked(static_cast<QENConfigKey>(key));
}

std::string QENWrapper::getKeyLocked(QENConfigKey key) const {
  if (!mConfigList) return std::string();
  std::array<char, VNTR_QEN_KV_MAX_VALUE> buffer{};
  mConfigList->Get(static_cast<int32_t>(key), buffer.data(), static_cast<int32_t>(buffer.size()));
  buffer.back() = '\0';  // a value cut to fit still ends inside the buffer
  return std::string(buffer.data());
}

std::map<std::string, std::string> QENWrapper::getAppParams() const {
  std::lock_guard<std::mutex> lock(mConfigMutex);
  return mAppParams;
}

void QENWrapper::setConfigDefaults() {
  // The SDK has always received the defaults in this order; it stays.
  static const std::pair<Key, const char*> kDefaults[] = {
      {Key::Product, "VNTR_QEN_TELLURION"},
      {Key::Fixed27, ""},
      {Key::Transport, "TCP"},
      {Key::SecurityOption, "off"},
      {Key::UserName, "Tellurion_USER"},
      {Key::SecurityProfile, ""},
      {Key::MediaEncryption, "off"},
      {Key::CallRate, "1024"},
      {Key::Fixed9, "1"},
      {Key::Svc, "true"},
      {Key::Lpr, "true"},
      {Key::LogLevel, "DEBUG"},
      {Key::Content, "false"},
      {Key::Dba, "true"},
      {Key::Fixed41, "true"},
      {Key::Fixed60, "false"},
      {Key::Fixed61, "false"},
      {Key::Fixed62, "false"},
      {Key::Fixed63, "true"},
      {Key::CrashDump, "false"}};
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
      if (nonEmpty) setKeyLocked(Key::UserName, value);
    } else if (key == "callrate") {
      TL_DEBUG_LOG(kCategory, "Browser setting callrateparam = " << LogRedaction::shown(value));
      if (nonEmpty) setKeyLocked(Key::CallRate, value);
    } else if (key == "svc") {
      TL_DEBUG_LOG(kCategory, "Browser setting svc = " << LogRedaction::shown(value));
      if (isBool) setKeyLocked(Key::Svc, value);
    } else if (key == "dba") {
      TL_DEBUG_LOG(kCategory, "Browser setting dba enabled = " << LogRedaction::shown(value));
      if (isBool) setKeyLocked(Key::Dba, value);
    } else if (key == "lpr") {
      TL_DEBUG_LOG(kCategory, "Browser setting lpr enabled = " << LogRedaction::shown(value));
      if (isBool) setKeyLocked(Key::Lpr, value);
    } else if (key == "bfcp") {
      TL_DEBUG_LOG(kCategory, "Browser setting bfcp enabled = " << LogRedaction::shown(value));
      if (isBool) setKeyLocked(Key::Content, value);
    } else if (key == "qos") {
      TL_DEBUG_LOG(kCategory, "Browser setting qosparam = " << LogRedaction::shown(value));
      if (isBool) setKeyLocked(Key::Qos, value);
    } else if (key == "pluginLogLevel") {
      TL_DEBUG_LOG(kCategory, "Browser setting plugin log level = " << LogRedaction::shown(value));
      if (nonEmpty) {
        std::string upper = value;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        const std::string level = logLevelText(upper);
        TL_DEBUG_LOG(kCategory, "Setting QEN log level to " << level);
        setKeyLocked(Key::LogLevel, level);
      }
    } else if (key == "userAgent") {
      TL_DEBUG_LOG(kCategory, "Browser setting user agent = " << LogRedaction::shown(value));
      if (nonEmpty) setKeyLocked(Key::UserAgent, value);
    } else if (key == "qendump") {
      TL_DEBUG_LOG(kCategory, "Enable/disable QEN crash dump = " << LogRedaction::shown(value));
      if (nonEmpty) setKeyLocked(Key::CrashDump, value);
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
  setKeyLocked(Key::UserName, username);
  const int r = registerClientLocked();
  if (r != 0) TL_WARN_LOG(kCategory, "Error calling setUsername: " << r);
  return r;
}

int QENWrapper::setPassword(const std::string& password) {
  TL_INFO_LOG(kCategory, "setPassword called");
  std::lock_guard<std::mutex> lock(mConfigMutex);
  setKeyLocked(Key::Password, password);
  const int r = registerClientLocked();
  if (r != 0) TL_WARN_LOG(kCategory, "Error calling setPassword: " << r);
  return r;
}

int QENWrapper::setAuthorizationName(const std::string& authorizationName) {
  TL_INFO_LOG(kCategory, "setAuthorizationName: " << LogRedaction::shown(authorizationName));
  std::lock_guard<std::mutex> lock(mConfigMutex);
  setKeyLocked(Key::AuthorizationName, authorizationName);
  const int r = registerClientLocked();
  if (r != 0) TL_WARN_LOG(kCategory, "Error calling setAuthorizationName: " << r);
  return r;
}

int QENWrapper::setUserAgent(const std::string& userAgent) {
  TL_INFO_LOG(kCategory, "setUserAgent: " << LogRedaction::shown(userAgent));
  std::lock_guard<std::mutex> lock(mConfigMutex);
  setKeyLocked(Key::UserAgent, userAgent);
  const int r = registerClientLocked();
  if (r != 0) TL_WARN_LOG(kCategory, "Error calling setUserAgent: " << r);
  return r;
}

int QENWrapper::setCallrate(int callrate) {
  TL_INFO_LOG(kCategory, "Setting the callrate to " << callrate);
  std::lock_guard<std::mutex> lock(mConfigMutex);
  setKeyLocked(Key::CallRate, std::to_string(callrate));
  const int r = updateConfigLocked();
  if (r != 0) TL_WARN_LOG(kCategory, "setCallrate(" << callrate << ") failed with error = " << r);
  return r;
}

int QENWrapper::setLogLevel(std::string level) {
  const std::string text = logLevelText(level);
  TL_INFO_LOG(kCategory, "Setting QEN log level to " << text);
  std::lock_guard<std::mutex> lock(mConfigMutex);
  setKeyLocked(Key::LogLevel, text);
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
  setKeyLocked(Key::Svc, boolText(enable));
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
  setKeyLocked(Key::Content, boolText(enable));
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
    setKeyLocked(Key::Transport, "TLS");
    setKeyLocked(Key::SecurityOption, "off");
    setKeyLocked(Key::SecurityProfile, "Lymv_Isjtno");
    setKeyLocked(Key::MediaEncryption, "auto");
  } else {
    setKeyLocked(Key::Transport, "TCP");
    setKeyLocked(Key::SecurityOption, "off");
    setKeyLocked(Key::SecurityProfile, "");
    setKeyLocked(Key::MediaEncryption, "off");
  }
  return registerClientLocked();
}

void QENWrapper::clearProxyKeysLocked() {
  setKeyLocked(Key::ProxyInUse, "false");
  for (Key key : kProxyTexts) setKeyLocked(key, "");
}

void QENWrapper::clearTunnelKeysLocked() {
  setKeyLocked(Key::TunnelInUse, "false");
  for (Key key : kTunnelTexts) setKeyLocked(key, "");
  setKeyLocked(Key::TunnelMedia, "false");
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
  const bool routed = getKeyLocked(Key::ProxyInUse) == "true" || getKeyLocked(Key::TunnelInUse) == "true";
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
    setKeyLocked(Key::TunnelInUse, "true");
    setKeyLocked(Key::TunnelHost, host);
    setKeyLocked(Key::TunnelPort, port);
    setKeyLocked(Key::TunnelHostCopy, host);
    setKeyLocked(Key::TunnelPortCopy, port);
    setKeyLocked(Key::TunnelMediaTransport, "TCP/RTP/AVP");
  }
  enableSVC(false);
  std::lock_guard<std::mutex> lock(mConfigMutex);
  setKeyLocked(Key::TunnelMedia, "true");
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
  setKeyLocked(Key::ProxyInUse, "true");
  setKeyLocked(Key::ProxyHost, host);
  setKeyLocked(Key::ProxyPort, port);
  setKeyLocked(Key::ProxyHostCopy, host);
  setKeyLocked(Key::ProxyPortCopy, port);
  // Without a user name there are no credentials: cleared, never an earlier proxy's.
  const std::string& secret = username.empty() ? username : password;
  setKeyLocked(Key::ProxyUser, username);
  setKeyLocked(Key::ProxyPassword, secret);
  setKeyLocked(Key::ProxyUserCopy, username);
  setKeyLocked(Key::ProxyPasswordCopy, secret);
  const int r = registerClientLocked();
  if (r != 0) TL_ERROR_LOG(kCategory, "Error on VNTR_QEN_RegisterClient, error = " << r);
  return r;
}
