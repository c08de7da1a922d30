#pragma once

#include "PluginCore.h"

#include <memory>
#include <string>

namespace tl::platform {
class CrashHandler;
}
class DXQpluginAPI;

// The content-sharing plug-in object, one per embedded element: starts the WQF log and the
// process's crash handler, creates the scripting object (DXQpluginAPI), and at shutdown stops
// every share before the log closes. Its folder is kept in use by the library while it is loaded
// (DXQPluginFactory), not by the object.
//
// Ownership: the kit owns it; it shares the crash handler with the other plug-in objects of the
// process; the scripting object holds it weakly. Thread: the browser's main thread only.
class DXQplugin : public FB::PluginCore {
 public:
  DXQplugin();
  ~DXQplugin() override;

  void onPluginReady() override;
  void shutdown() override;
  // Window and mouse events are never consumed.
  bool handleEvent(const FB::PluginEvent& event) override;

  // The crash handler's dump callback: logs the result and returns `succeeded`.
  static bool DumpCallback(const char* dumpFolder, const char* dumpId, void* context, bool succeeded);

  // The folder of the sharing bar's button pictures beside the plug-in library, with a final "/".
  std::string getResourceFolder() const;

 protected:
  FB::JSAPIPtr createJSAPI() override;

 private:
  std::shared_ptr<tl::platform::CrashHandler> mCrashHandler;
  std::weak_ptr<DXQpluginAPI> mApi;
};
