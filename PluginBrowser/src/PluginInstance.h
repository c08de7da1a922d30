#pragma once

#include "NPApi.h"
#include "PluginModule.h"

#include <string>
#include <utility>
#include <vector>

namespace tlbrowser {

class X11Surface;

// One element of the page: a plug-in instance (its NPP) and, when windowed under a display, its
// X child window. Main thread. The module and the surface (null: no display) must outlive it.
class PluginInstance {
 public:
  PluginInstance(PluginModule& module, X11Surface* surface) : mModule(module), mSurface(surface) {}
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  NPP npp() { return &mNpp; }
  const NPPluginFuncs& funcs() const { return mModule.funcs(); }
  bool destroyed() const { return mDestroyed; }
  // Live, with an X window of its own.
  bool windowed() const { return !mDestroyed && mWindow != 0 && mSurface != nullptr; }

  // NPP_New with the parameters in their order and `mime` as the page wrote it, then the
  // element's window (NPP_SetWindow): an X child window when `windowed` and there is a display,
  // else only its size. False with the reason in `error` when NPP_New fails; the instance counts
  // as destroyed then.
  bool start(const std::string& mime,
             const std::vector<std::pair<std::string, std::string>>& params, int width,
             int height, bool windowed, std::string* error);
  // The plug-in's scripting object, a new reference for the caller; null when it has none.
  NPObject* scriptableObject();
  // Gives a windowed element a new window of the same size (NPP_SetWindow), then destroys the
  // old one, as a browser does when it re-creates an element's frame.
  void reattach();
  // Sends the presses of `kind` ("down", "up" or "dblclick") at (x, y); `clock` is the browser's
  // event time, moved on by every call. False with the reason in `error` for another kind.
  bool mouse(const std::string& kind, int x, int y, unsigned long* clock, std::string* error);
  // NPP_Destroy; the instance counts as destroyed from then on. Its window stays until
  // closeWindow().
  void destroy();
  void closeWindow();

 private:
  PluginModule& mModule;
  X11Surface* const mSurface;
  NPP_t mNpp{};
  unsigned long mWindow = 0;
  NPWindow mNpWindow{};
  NPSetWindowCallbackStruct mWsInfo{};
  bool mDestroyed = false;
};

}  // namespace tlbrowser
