/*
 * Holds the SDK's configuration list and the page's parameters, writing keys into the list under
 * mMutex. Writes only change the list; the SDK sees them when a setter calls updateConfigLocked
 * (UpdateConfig) or registerClientLocked (UpdateConfig, then RegisterClient). createList() must
 * run first: without a list every write is dropped and every read gives empty text. The call rate
 * comes from the page's "callrate" parameter, the tunnel and SVC flags and four maximum rates. The
 * proxy and tunnel setters rewrite their whole key groups, so no earlier route lingers.
 */
#include "QENSdkConfig.h"

#include "LogRedaction.h"
#include "QENSdkSession.h"
#include "QENLogSite.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace {
constexpr const char* kCategory = "qen";
using Key = QENConfigKey;

const char* boolText(bool value) { return value ? "true" : "false"; }

// The SDK's proxy and tunnel keys. Every call writes the whole group, so that nothing of an
// earlier call's route (a proxy, its credentials, the tunnel) goes with the next one.
constexpr Key kProxyTexts[] = {Key::ProxyHost,     Key::ProxyPort,     Key::ProxyUser,
                               Key::ProxyPassword, Key::ProxyHostCopy, Key::ProxyPortCopy,
                               Key::ProxyUserCopy, Key::ProxyPasswordCopy};
// TunnelInUse and TunnelMedia are left out here because they are reset to "false" rather than
// emptied.
constexpr Key kTunnelTexts[] = {Key::TunnelHost, Key::TunnelPort, Key::TunnelHostCopy,
                                Key::TunnelPortCopy, Key::TunnelMediaTransport};

// Which values of a page parameter reach its key.
enum class Accept {
  NonEmpty,     // any value but the empty one, unchanged
  TrueOrFalse,  // exactly "true" or "false"
  LogLevel,     // any value but the empty one, upper-cased and mapped to a level text
  Nothing,      // logged only
};

struct PageParamRule {
  const char* name;       // the page's key, compared exactly
  const char* debugLine;  // logged with the value appended when the key matches
  Accept accept;
  Key key;  // none for Accept::Nothing
};

// The page parameters the engine knows; the first rule whose name matches acts.
constexpr PageParamRule kPageParamRules[] = {
    {"user", "Browser setting user name = ", Accept::NonEmpty, Key::UserName},
    {"callrate", "Browser setting callrateparam = ", Accept::NonEmpty, Key::CallRate},
    {"svc", "Browser setting svc = ", Accept::TrueOrFalse, Key::Svc},
    {"dba", "Browser setting dba enabled = ", Accept::TrueOrFalse, Key::Dba},
    {"lpr", "Browser setting lpr enabled = ", Accept::TrueOrFalse, Key::Lpr},
    {"bfcp", "Browser setting bfcp enabled = ", Accept::TrueOrFalse, Key::Content},
    {"qos", "Browser setting qosparam = ", Accept::TrueOrFalse, Key::Qos},
    {"pluginLogLevel", "Browser setting plugin log level = ", Accept::LogLevel, Key::LogLevel},
    {"userAgent", "Browser setting user agent = ", Accept::NonEmpty, Key::UserAgent},
    {"qendump", "Enable/disable QEN crash dump = ", Accept::NonEmpty, Key::CrashDump},
    // A test hook of the original plug-in; a page may not end the process here.
    {"forcecrash", "Creating a force-crash of the plugin = ", Accept::Nothing, Key{}},
};

// The SDK has always received the defaults in this order; it stays.
constexpr std::pair<Key, const char*> kDefaults[] = {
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
}  // namespace

// A deleter without a destroy function does nothing, so a list made without one is simply dropped.
void QENKVListDeleter::operator()(VNTR_QEN_KVList* list) const {
  if (list != nullptr && destroyList != nullptr) destroyList(list);
}

QENSdkConfig::QENSdkConfig(const QENSdkSession& session) : mSession(session) {}

QENSdkConfig::~QENSdkConfig() = default;

// The match is exact and case-sensitive, and anything else becomes DEBUG. setLogLevel("info")
// therefore sets DEBUG, while the page's "pluginLogLevel" is upper-cased first, so "info" there
// becomes INFO.
std::string QENSdkConfig::logLevelText(const std::string& level) {
  for (const char* known : {"DEBUG", "INFO", "WARN", "ERROR"}) {
    if (level == known) return level;
  }
  return "DEBUG";
}

// The session must have its SDK loaded, since `sdk` is used without a check. A list made earlier
// is destroyed by its deleter when replaced. The destroy function is taken from the SDK at
// creation.
void QENSdkConfig::createList() {
  const QENSdkModule* sdk = mSession.sdk();
  std::lock_guard<std::mutex> lock(mMutex);
  mConfigList = KVListPtr(sdk->CreateKVList(), QENKVListDeleter{sdk->DestroyKVList});
}

void QENSdkConfig::releaseList() {
  std::lock_guard<std::mutex> lock(mMutex);
  mConfigList.reset();
}

// `use` runs while mMutex is held and may receive null. It must not call back into any locking
// method here, because std::mutex is not recursive.
void QENSdkConfig::withList(const std::function<void(VNTR_QEN_KVList*)>& use) {
  std::lock_guard<std::mutex> lock(mMutex);
  use(mConfigList.get());
}

void QENSdkConfig::setKeyLocked(QENConfigKey key, const std::string& value) {
  if (mConfigList) mConfigList->Set(static_cast<int32_t>(key), value.c_str());
}

// The buffer starts zeroed, so a failed Get yields empty text. A value longer than the buffer
// comes back cut to one byte less than its size.
std::string QENSdkConfig::getKeyLocked(QENConfigKey key) const {
  if (!mConfigList) return std::string();
  std::array<char, VNTR_QEN_KV_MAX_VALUE> buffer{};
  mConfigList->Get(static_cast<int32_t>(key), buffer.data(), static_cast<int32_t>(buffer.size()));
  buffer.back() = '\0';  // a value cut to fit still ends inside the buffer
  return std::string(buffer.data());
}

// Takes a raw key number, including ones QENConfigKey does not name. Returns false when there is
// no list; a null value is written as empty text.
bool QENSdkConfig::setValue(int32_t key, const char* value) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mConfigList) return false;
  mConfigList->Set(key, value != nullptr ? value : "");
  return true;
}

std::string QENSdkConfig::value(int32_t key) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return getKeyLocked(static_cast<QENConfigKey>(key));
}

// Writes into the list only, in table order. The SDK learns of the defaults at the next update or
// registration.
void QENSdkConfig::setDefaults() {
  std::lock_guard<std::mutex> lock(mMutex);
  for (const auto& [key, value] : kDefaults) setKeyLocked(key, value);
}

// Every parameter with a non-empty name is stored in mAppParams, known or not; applyMaxCallrate
// looks there for "callrate". Examples: ("svc", "yes") is stored and logged but leaves the key
// alone; ("pluginLogLevel", "warn") writes "WARN"; "forcecrash" is only logged.
void QENSdkConfig::addAppParam(const std::string& key, const std::string& value) {
  // A parameter's value may be any secret that the page passes on, under a name of its choosing;
  // the settings the engine knows show theirs in the lines below.
  QEN_LOG(TL_INFO, kCategory, "Param added. Key: " << key
                                              << ", Value: " << LogRedaction::kMask);
  if (key.empty()) return;
  std::lock_guard<std::mutex> lock(mMutex);
  mAppParams[key] = value;
  const auto rule = std::find_if(std::begin(kPageParamRules), std::end(kPageParamRules),
                                 [&key](const PageParamRule& r) { return key == r.name; });
  if (rule == std::end(kPageParamRules)) return;
  QEN_LOG(TL_DEBUG, kCategory, rule->debugLine << value);
  switch (rule->accept) {
    case Accept::NonEmpty:
      if (!value.empty()) setKeyLocked(rule->key, value);
      break;
    case Accept::TrueOrFalse:
      if (value == "true" || value == "false") setKeyLocked(rule->key, value);
      break;
    case Accept::LogLevel:
      if (!value.empty()) {
        std::string upper = value;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        const std::string level = logLevelText(upper);
        QEN_LOG(TL_DEBUG, kCategory, "Setting QEN log level to " << level);
        setKeyLocked(rule->key, level);
      }
      break;
    case Accept::Nothing:
      break;
  }
}

// The caller holds mMutex. The list is passed even if it is null.
int QENSdkConfig::updateConfigLocked() {
  const int32_t core = mSession.mCoreHandle;
  if (core == -1 || !mSession.sdk()) {
    TL_LOG_AS(TL_WARN, kCategory, "QENWrapper::updateConfig", "Calling with invalid core handle");
    return QENSdkSession::kErrNoCore;
  }
  const int r = mSession.sdk()->UpdateConfig(core, mConfigList.get());
  if (r != 0) TL_LOG_AS(TL_ERROR, kCategory, "QENWrapper::updateConfig", "Error on VNTR_QEN_UpdateConfig, error = " << r);
  return r;
}

int QENSdkConfig::updateConfig() {
  std::lock_guard<std::mutex> lock(mMutex);
  return updateConfigLocked();
}

// RegisterClient is tried only after UpdateConfig succeeds, and the first nonzero result is
// returned.
int QENSdkConfig::registerClientLocked() {
  int r = updateConfigLocked();
  if (r != 0) {
    TL_LOG_AS(TL_INFO, kCategory, "QENWrapper::updateConfigAndRegisterClient", "Error updating config: " << r);
    return r;
  }
  r = mSession.sdk()->RegisterClient(mSession.mCoreHandle, mConfigList.get(), 0, 0);
  if (r != 0) TL_LOG_AS(TL_INFO, kCategory, "QENWrapper::updateConfigAndRegisterClient", "Error registering client: " << r);
  return r;
}

int QENSdkConfig::updateConfigAndRegisterClient() {
  std::lock_guard<std::mutex> lock(mMutex);
  return registerClientLocked();
}

// A non-empty page "callrate" wins, and nothing is written. Otherwise the rate comes from the
// flags: tunnel on with SVC off picks mMaxAVCTunnel. setCallrate takes mMutex itself, so it runs
// after the block releases the lock.
void QENSdkConfig::applyMaxCallrate() {
  int rate = 0;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto it = mAppParams.find("callrate");
    if (it != mAppParams.end() && !it->second.empty()) return;  // the page's own rate stands
    const bool tunnel = mTunnelMode;
    const bool svc = mUseSVC;
    rate = tunnel ? (svc ? mMaxSVCTunnel : mMaxAVCTunnel) : (svc ? mMaxSVC : mMaxAVC);
  }
  setCallrate(rate);
}

int QENSdkConfig::setKeyAndRegister(QENConfigKey key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mMutex);
  setKeyLocked(key, value);
  return registerClientLocked();
}

// Each setter's failure line is its own, so that it names the operation that failed.
#define QEN_SET_KEY_AND_REGISTER(key, value)                                          \
  do {                                                                                \
    const int r = setKeyAndRegister(key, value);                                      \
    if (r != 0) QEN_LOG(TL_WARN, kCategory, "Error calling " << __func__ << ": " << r); \
    return r;                                                                         \
  } while (0)

int QENSdkConfig::setUsername(const std::string& username) {
  QEN_LOG(TL_INFO, kCategory, "setUsername: " << username);
  QEN_SET_KEY_AND_REGISTER(Key::UserName, username);
}

// Only the call is logged, never the password.
int QENSdkConfig::setPassword(const std::string& password) {
  QEN_LOG(TL_INFO, kCategory, "setPassword called");
  QEN_SET_KEY_AND_REGISTER(Key::Password, password);
}

int QENSdkConfig::setAuthorizationName(const std::string& authorizationName) {
  QEN_LOG(TL_INFO, kCategory, "setAuthorizationName: " << authorizationName);
  QEN_SET_KEY_AND_REGISTER(Key::AuthorizationName, authorizationName);
}

int QENSdkConfig::setUserAgent(const std::string& userAgent) {
  QEN_LOG(TL_INFO, kCategory, "setUserAgent: " << userAgent);
  QEN_SET_KEY_AND_REGISTER(Key::UserAgent, userAgent);
}

// Written as a decimal string and followed by UpdateConfig only, with no registration.
int QENSdkConfig::setCallrate(int callrate) {
  QEN_LOG(TL_INFO, kCategory, "Setting the callrate to " << callrate);
  std::lock_guard<std::mutex> lock(mMutex);
  setKeyLocked(Key::CallRate, std::to_string(callrate));
  const int r = updateConfigLocked();
  if (r != 0) QEN_LOG(TL_WARN, kCategory, "setCallrate(" << callrate << ") failed with error = " << r);
  return r;
}

// No upper-casing happens here, so only the four exact level names are kept.
int QENSdkConfig::setLogLevel(const std::string& level) {
  const std::string text = logLevelText(level);
  QEN_LOG(TL_INFO, kCategory, "Setting QEN log level to " << text);
  std::lock_guard<std::mutex> lock(mMutex);
  setKeyLocked(Key::LogLevel, text);
  return updateConfigLocked();
}

// The core is checked before locking, and mUseSVC changes only when a core exists. The new flag
// steers the next applyMaxCallrate but does not choose a rate itself.
int QENSdkConfig::enableSVC(bool enable) {
  const int32_t core = mSession.mCoreHandle;
  if (core == -1 || !mSession.sdk()) {
    QEN_LOG(TL_DEBUG, kCategory, "enableSVC(" << (enable ? 1 : 0) << ") called with invalid handle");
    return QENSdkSession::kErrNoCore;
  }
  QEN_LOG(TL_INFO, kCategory, "Setting SVC state to " << (enable ? 1 : 0));
  std::lock_guard<std::mutex> lock(mMutex);
  setKeyLocked(Key::Svc, boolText(enable));
  mUseSVC = enable;
  return mSession.sdk()->UpdateConfig(core, mConfigList.get());
}

int QENSdkConfig::enableContent(bool enable) {
  const int32_t core = mSession.mCoreHandle;
  if (core == -1 || !mSession.sdk()) {
    QEN_LOG(TL_ERROR, kCategory, "enableContent(" << boolText(enable) << ") called with invalid handle");
    return QENSdkSession::kErrNoCore;
  }
  QEN_LOG(TL_INFO, kCategory, "Enabling content : " << boolText(enable));
  std::lock_guard<std::mutex> lock(mMutex);
  setKeyLocked(Key::Content, boolText(enable));
  // Calls UpdateConfig directly, so a failure is returned but not logged, as in enableSVC.
  return mSession.sdk()->UpdateConfig(core, mConfigList.get());
}

// Always returns 0; the result of re-choosing the rate is not passed on.
int QENSdkConfig::setTunnelMode(bool tunnelMode) {
  QEN_LOG(TL_DEBUG, kCategory, boolText(tunnelMode));
  mTunnelMode = tunnelMode;
  applyMaxCallrate();
  return 0;
}

// All four rates are stored before the rate is chosen again, and 0 is returned whatever the SDK
// answers.
int QENSdkConfig::setMaxCallrates(int maxAVC, int maxSVC, int maxAVCTunnel, int maxSVCTunnel) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mMaxAVC = maxAVC;
    mMaxSVC = maxSVC;
    mMaxAVCTunnel = maxAVCTunnel;
    mMaxSVCTunnel = maxSVCTunnel;
  }
  QEN_LOG(TL_INFO, kCategory, "setMaxCallrates: " << maxAVC << ", " << maxSVC << ", " << maxAVCTunnel
                                             << ", " << maxSVCTunnel);
  applyMaxCallrate();
  return 0;
}

// Only the core handle is checked here; a missing SDK is caught by updateConfigLocked inside the
// registration.
int QENSdkConfig::encryptCall(bool encrypt) {
  QEN_LOG(TL_DEBUG, kCategory, "encryptCall : Setting security " << (encrypt ? 1 : 0));
  if (mSession.mCoreHandle == -1) {
    QEN_LOG(TL_ERROR, kCategory, "encryptCall called with invalid handle " << (encrypt ? 1 : 0));
    return QENSdkSession::kErrNoCore;
  }
  std::lock_guard<std::mutex> lock(mMutex);
  setKeyLocked(Key::Transport, encrypt ? "TLS" : "TCP");
  setKeyLocked(Key::SecurityOption, "off");
  setKeyLocked(Key::SecurityProfile, encrypt ? "Lymv_Isjtno" : "");
  setKeyLocked(Key::MediaEncryption, encrypt ? "auto" : "off");
  return registerClientLocked();
}

void QENSdkConfig::clearProxyKeysLocked() {
  setKeyLocked(Key::ProxyInUse, "false");
  for (Key key : kProxyTexts) setKeyLocked(key, "");
}

void QENSdkConfig::clearTunnelKeysLocked() {
  setKeyLocked(Key::TunnelInUse, "false");
  for (Key key : kTunnelTexts) setKeyLocked(key, "");
  setKeyLocked(Key::TunnelMedia, "false");
}

int QENSdkConfig::clearHttpRoute() {
  // Leaving the tunnel chooses the call rate again; otherwise the rate in force (the page's own,
  // perhaps) stands.
  if (mTunnelMode) setTunnelMode(false);
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mConfigList) return 0;
  // Read before the keys are cleared. A list with TunnelInUse "true" is cleared and re-registered;
  // one with neither flag is cleared and returns 0.
  const bool routed =
      getKeyLocked(Key::ProxyInUse) == "true" || getKeyLocked(Key::TunnelInUse) == "true";
  clearProxyKeysLocked();
  clearTunnelKeysLocked();
  // The SDK registered through the old route: it learns of the direct one before the call. A
  // list that held no route rides along with the call as it is.
  if (!routed) return 0;
  const int r = registerClientLocked();
  if (r != 0) TL_LOG_AS(TL_ERROR, kCategory, "QENWrapper::clearHttpTunnelVars", "Error on VNTR_QEN_RegisterClient, error = " << r);
  return r;
}

int QENSdkConfig::setHttpTunnelVars(const std::string& host, const std::string& port) {
  QEN_LOG(TL_INFO, kCategory, "setHttpTunnelVars(" << host << ":"
                                              << port);
  // The rate is chosen before SVC is switched off below, with the SVC flag then in force.
  setTunnelMode(true);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // An earlier call's proxy is not this call's: the tunnel worker names this call's own, if any.
    clearProxyKeysLocked();
    setKeyLocked(Key::TunnelInUse, "true");
    setKeyLocked(Key::TunnelHost, host);
    setKeyLocked(Key::TunnelPort, port);
    setKeyLocked(Key::TunnelHostCopy, host);
    setKeyLocked(Key::TunnelPortCopy, port);
    setKeyLocked(Key::TunnelMediaTransport, "TCP/RTP/AVP");
  }
  // The lock is released first because enableSVC takes mMutex. Its result and setTunnelMode's are
  // ignored; only the registration's result is returned.
  enableSVC(false);
  std::lock_guard<std::mutex> lock(mMutex);
  setKeyLocked(Key::TunnelMedia, "true");
  const int r = registerClientLocked();
  if (r != 0) QEN_LOG(TL_ERROR, kCategory, "Error on VNTR_QEN_RegisterClient, error = " << r);
  return r;
}

int QENSdkConfig::setHttpConnectVars(const std::string& host, const std::string& port,
                                     std::string username, const std::string& password) {
  QEN_LOG(TL_INFO, kCategory, "setHttpConnectVars(" << host << ":"
                                               << port
                                               << ", username = " << username);
  const std::size_t slash = username.find('\\');
  if (slash != std::string::npos) {
    const std::string bare = username.substr(slash + 1);
    QEN_LOG(TL_INFO, kCategory, "Proxy username " << username
                                             << " to be replaced with " << bare
                                             << " before being passed to QEN");
    username = bare;
  }
  std::lock_guard<std::mutex> lock(mMutex);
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
  if (r != 0) QEN_LOG(TL_ERROR, kCategory, "Error on VNTR_QEN_RegisterClient, error = " << r);
  return r;
}
