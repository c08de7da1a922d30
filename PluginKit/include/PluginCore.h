#pragma once

#include "BrowserHost.h"
#include "FBVariant.h"
#include "JSAPIAuto.h"
#include "PluginEvent.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace FB {

// One plug-in object per embedded element. The factory creates it; the kit then hands it the
// browser host, the element's parameters and the library's path, creates its root scripting
// object on first need (createJSAPI), calls onPluginReady() once when the element and its script
// side are ready, passes window and mouse events to handleEvent(), and calls shutdown() when the
// element is destroyed.
//
// Thread: the browser's main thread only.
class PluginCore {
 public:
  PluginCore();
  virtual ~PluginCore();

  PluginCore(const PluginCore&) = delete;
  PluginCore& operator=(const PluginCore&) = delete;

  virtual void onPluginReady() {}
  virtual void shutdown() {}
  // Window attached/detached and mouse events; true when handled.
  virtual bool handleEvent(const PluginEvent& event);

  // The root scripting object, created through createJSAPI() on the first request.
  JSAPIPtr getRootJSAPI();
  const BrowserHostPtr& getHost() const { return mHost; }
  // The element's parameters in the element's order.
  const std::vector<std::pair<std::string, variant>>& getParams() const { return mParams; }
  // One parameter; empty variant when absent.
  variant getParam(const std::string& name) const;
  // The plug-in library's path.
  const std::string& getFSPath() const { return mFSPath; }
  // The kit-wide browser name: "IE" under Internet Explorer (never on Linux), else the browser's.
  static std::string getBrowserName();
  static void setBrowserName(const std::string& name);

  // --- set by the kit before anything else reaches the object ---
  void setHost(const BrowserHostPtr& host) { mHost = host; }
  void setParams(std::vector<std::pair<std::string, variant>> params) { mParams = std::move(params); }
  void setFSPath(const std::string& path) { mFSPath = path; }
  void setWeakSelf(const std::weak_ptr<PluginCore>& self) { mWeakSelf = self; }
  // Runs the root scripting object's shutdown, invalidates it and lets it go; the kit calls it
  // after shutdown().
  void releaseRootJSAPI();

 protected:
  virtual JSAPIPtr createJSAPI() = 0;
  const std::weak_ptr<PluginCore>& weakSelf() const { return mWeakSelf; }

 private:
  BrowserHostPtr mHost;
  std::vector<std::pair<std::string, variant>> mParams;
  std::string mFSPath;
  std::weak_ptr<PluginCore> mWeakSelf;
  JSAPIPtr mRootJSAPI;
};

using PluginCorePtr = std::shared_ptr<PluginCore>;

}  // namespace FB
