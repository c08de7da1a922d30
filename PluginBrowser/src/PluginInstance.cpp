/*
 * Drives one plug-in instance through its library's NPP functions: start calls NPP_New and then
 * gives the element its window, mouse turns a press kind into button events, reattach swaps the X
 * child window, and destroy ends the instance while closeWindow separately drops its window. X
 * windows come and go only through the surface; without a surface, the instance only records its
 * window type and size for NPP_SetWindow.
 */
#include "PluginInstance.h"

#include "X11Surface.h"

#include <cstdlib>

namespace tlbrowser {

bool PluginInstance::start(const std::string& mime,
                           const std::vector<std::pair<std::string, std::string>>& params,
                           int width, int height, bool windowed, std::string* error) {
  // argn and argv point into the strings of `params`, so they stay valid only while `params` does,
  // which covers the NPP_New call.
  std::vector<char*> argn, argv;
  for (const auto& [name, value] : params) {
    argn.push_back(const_cast<char*>(name.c_str()));
    argv.push_back(const_cast<char*>(value.c_str()));
  }
  // A writable copy because NPP_New takes a non-const char*.
  std::string type = mime;  // as the page wrote it
  NPError result = funcs().newp(&type[0], &mNpp, NP_EMBED, static_cast<int16_t>(argn.size()),
                                argn.data(), argv.data(), nullptr);
  if (result != NPERR_NO_ERROR) {
    *error = "NPP_New failed with " + std::to_string(result);
    // A refused instance counts as destroyed, so windowed() reports false for it.
    mDestroyed = true;
    return false;
  }
  if (windowed && mSurface) {
    mWindow = mSurface->createChild(width, height, &mNpWindow, &mWsInfo);
  } else {
    mNpWindow.type = windowed ? NPWindowTypeWindow : NPWindowTypeDrawable;
    mNpWindow.width = static_cast<uint32_t>(width);
    mNpWindow.height = static_cast<uint32_t>(height);
  }
  // NPP_SetWindow is skipped for a windowed element that got no X window (no surface, or
  // createChild gave 0); a windowless element always gets its size.
  if (funcs().setwindow && (mWindow != 0 || !windowed)) funcs().setwindow(&mNpp, &mNpWindow);
  return true;
}

NPObject* PluginInstance::scriptableObject() {
  NPObject* object = nullptr;
  // A plug-in without getvalue, or whose getvalue fails, gives no scripting object.
  if (funcs().getvalue &&
      funcs().getvalue(&mNpp, NPPVpluginScriptableNPObject, &object) == NPERR_NO_ERROR) {
    return object;
  }
  return nullptr;
}

void PluginInstance::reattach() {
  const unsigned long old = mWindow;
  // mSurface is dereferenced, so this needs a windowed element. The new window is handed to the
  // plug-in while the old one still exists, and only then is the old one destroyed.
  mWindow = mSurface->createChild(static_cast<int>(mNpWindow.width),
                                  static_cast<int>(mNpWindow.height), &mNpWindow, &mWsInfo);
  if (funcs().setwindow) funcs().setwindow(&mNpp, &mNpWindow);
  mSurface->destroyChild(old);
}

bool PluginInstance::mouse(const std::string& kind, int x, int y, unsigned long* clock,
                           std::string* error) {
  std::vector<bool> presses;  // true: the button goes down; false: it comes up
  if (kind == "down") {
    presses = {true};
  } else if (kind == "up") {
    presses = {false};
  } else if (kind == "dblclick") {
    // A double click is two full presses: down, up, down, up.
    presses = {true, false, true, false};
  } else {
    *error = "mouse: unknown kind " + kind;
    return false;
  }
  // Separate calls lie far apart in time; the presses of one double click close together.
  *clock += 10000;
  for (bool press : presses) {
    sendButtonEvent(funcs(), &mNpp, press, mSurface ? mSurface->display() : nullptr, mWindow,
                    (*clock)++, x, y);
  }
  return true;
}

void PluginInstance::destroy() {
  NPSavedData* saved = nullptr;
  if (funcs().destroy) funcs().destroy(&mNpp, &saved);
  // Saved data the plug-in hands back is not kept: its buffer and the struct are freed.
  if (saved != nullptr) {
    std::free(saved->buf);
    std::free(saved);
  }
  mDestroyed = true;
}

void PluginInstance::closeWindow() {
  if (mWindow != 0 && mSurface) mSurface->destroyChild(mWindow);
  // With mWindow at 0, windowed() is false and a repeated call does nothing.
  mWindow = 0;
}

}  // namespace tlbrowser
