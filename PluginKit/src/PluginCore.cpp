/*
 * Implements the plug-in core's lazily created root scripting object, lookup of its parameters,
 * and a process-wide browser name kept under a mutex.
 */
#include "PluginCore.h"

#include <mutex>

namespace FB {

namespace {
std::mutex gBrowserNameMutex;
std::string gBrowserName;  // guarded by gBrowserNameMutex
}  // namespace

PluginCore::PluginCore() = default;

// Releasing here runs the root object's shutdown if the kit never did. A second call finds the
// pointer null and does nothing.
PluginCore::~PluginCore() { releaseRootJSAPI(); }

bool PluginCore::handleEvent(const PluginEvent&) { return false; }

JSAPIPtr PluginCore::getRootJSAPI() {
  if (!mRootJSAPI) {
    mRootJSAPI = createJSAPI();
    // The host is passed on only at creation. If createJSAPI returns null, creation is tried again
    // on the next call.
    if (mRootJSAPI) mRootJSAPI->setHost(mHost);
  }
  return mRootJSAPI;
}

void PluginCore::releaseRootJSAPI() {
  if (mRootJSAPI) {
    mRootJSAPI->shutdown();
    mRootJSAPI->invalidate();
    mRootJSAPI.reset();
  }
}

variant PluginCore::getParam(const std::string& name) const {
  // A linear search in element order; when names repeat, the first one wins.
  for (const auto& [key, value] : mParams) {
    if (key == name) return value;
  }
  return variant();
}

std::string PluginCore::getBrowserName() {
  std::lock_guard<std::mutex> lock(gBrowserNameMutex);
  return gBrowserName;
}

void PluginCore::setBrowserName(const std::string& name) {
  std::lock_guard<std::mutex> lock(gBrowserNameMutex);
  gBrowserName = name;
}

}  // namespace FB
