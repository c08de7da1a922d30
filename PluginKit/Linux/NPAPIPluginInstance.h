#pragma once

#include "NPApi.h"
#include "PluginCore.h"

#include <memory>
#include <string>

namespace FB {

class NPAPIBrowserHost;
struct NPScriptObject;

// The kit's state of one NPP instance: the plug-in core, its browser host, its scriptable
// NPObject and its window. Lives from NPP_New to NPP_Destroy, in npp->pdata. Main thread.
class NPAPIPluginInstance {
 public:
  NPAPIPluginInstance(NPP npp, PluginCorePtr core, std::shared_ptr<NPAPIBrowserHost> host);
  ~NPAPIPluginInstance();

  NPAPIPluginInstance(const NPAPIPluginInstance&) = delete;
  NPAPIPluginInstance& operator=(const NPAPIPluginInstance&) = delete;

  // Queued at the end of NPP_New: the element exists and its script side can be reached.
  void becomeReady();
  // NPP_Destroy: the core's shutdown, then the scripting side and the host let go.
  void destroy();

  NPError setWindow(NPWindow* window);
  int16_t handleEvent(void* event);
  // A retained scriptable object for the browser (NPPVpluginScriptableNPObject).
  NPObject* scriptableObject();

  const std::shared_ptr<NPAPIBrowserHost>& host() const { return mHost; }

 private:
  void detachWindow();

  NPP mNpp;
  PluginCorePtr mCore;
  std::shared_ptr<NPAPIBrowserHost> mHost;
  NPScriptObject* mScriptObject = nullptr;  // one reference of ours
  unsigned long mWindow = 0;                // the attached X window, 0 when none
  bool mReady = false;
  // The last button press, to tell a double click (X reports two presses).
  unsigned long mLastPressTime = 0;
  int mLastPressButton = 0;
  bool mLastWasDoubleClick = false;
};

}  // namespace FB
