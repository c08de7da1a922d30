// QENWrapper: the SDK configuration operations, handed to the configuration part.
#include "QENWrapper.h"

#include "QENSdkConfig.h"
#include "TLLogger.h"

#include <utility>

namespace {
constexpr const char* kCategory = "qen";
}  // namespace

// Each method in this file forwards to mConfig and returns its result unchanged, except
// addAppParam and clearHttpTunnelVars.
bool QENWrapper::isTunnelMode() const { return mConfig->isTunnelMode(); }

bool QENWrapper::setConfigValue(int32_t key, const char* value) {
  return mConfig->setValue(key, value);
}

std::string QENWrapper::getConfigValue(int32_t key) const { return mConfig->value(key); }

void QENWrapper::setConfigDefaults() { mConfig->setDefaults(); }

// The parameter is always stored in mConfig, but it is pushed to the SDK only once mInited is set
// and only for a non-empty key. The result of updateConfig is discarded.
void QENWrapper::addAppParam(const std::string& key, const std::string& value) {
  mConfig->addAppParam(key, value);
  // An empty key changes nothing, so it is not handed over either.
  if (!key.empty() && mInited) updateConfig();
}

int QENWrapper::updateConfig() { return mConfig->updateConfig(); }

int QENWrapper::updateConfigAndRegisterClient() { return mConfig->updateConfigAndRegisterClient(); }

void QENWrapper::applyMaxCallrate() { mConfig->applyMaxCallrate(); }

int QENWrapper::setUsername(const std::string& username) { return mConfig->setUsername(username); }

int QENWrapper::setPassword(const std::string& password) { return mConfig->setPassword(password); }

int QENWrapper::setAuthorizationName(const std::string& authorizationName) {
  return mConfig->setAuthorizationName(authorizationName);
}

int QENWrapper::setUserAgent(const std::string& userAgent) {
  return mConfig->setUserAgent(userAgent);
}

int QENWrapper::setCallrate(int callrate) { return mConfig->setCallrate(callrate); }

// The level string is taken by value and passed on as an lvalue, not moved.
int QENWrapper::setLogLevel(std::string level) { return mConfig->setLogLevel(level); }

int QENWrapper::enableSVC(bool enable) { return mConfig->enableSVC(enable); }

int QENWrapper::enableContent(bool enable) { return mConfig->enableContent(enable); }

int QENWrapper::setTunnelMode(bool tunnelMode) { return mConfig->setTunnelMode(tunnelMode); }

int QENWrapper::setMaxCallrates(int maxAVCRate, int maxSVCRate, int maxAVCTunnelRate,
                                int maxSVCTunnelRate) {
  return mConfig->setMaxCallrates(maxAVCRate, maxSVCRate, maxAVCTunnelRate, maxSVCTunnelRate);
}

int QENWrapper::encryptCall(bool encrypt) { return mConfig->encryptCall(encrypt); }

int QENWrapper::clearHttpTunnelVars() {
  TL_INFO_LOG(kCategory, "clearHttpTunnelVars");
  // This is the only route setter here that checks call state. It reads mCallHandle and
  // mCallConnected without the engine lock, and returns kErrCallInProgress while a call is placed
  // or connected. setHttpTunnelVars and setHttpConnectVars have no such check.
  if (mCallHandle != -1 || mCallConnected) {
    // The call under way keeps its route; the new call will be refused anyway.
    TL_WARN_LOG(kCategory, "A call is under way; its proxy and tunnel settings stay");
    return kErrCallInProgress;
  }
  return mConfig->clearHttpRoute();
}

int QENWrapper::setHttpTunnelVars(const std::string& host, const std::string& port) {
  return mConfig->setHttpTunnelVars(host, port);
}

int QENWrapper::setHttpConnectVars(const std::string& host, const std::string& port,
                                   std::string username, const std::string& password) {
  // username is taken by value, so it can be moved on; the other strings are passed by reference.
  return mConfig->setHttpConnectVars(host, port, std::move(username), password);
}
