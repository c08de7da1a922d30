/*
 * Bridges one NPP instance's browser calls to the plug-in core. setWindow and handleEvent turn X
 * windows and X input into PluginEvents, scriptableObject lazily makes the NPObject the page
 * scripts, and becomeReady signals readiness and schedules the page's onload function. mWindow and
 * the last-press fields carry state across calls, and after destroy mCore is empty.
 */
#include "NPAPIPluginInstance.h"

#include "FBLog.h"
#include "NPAPIBrowserHost.h"
#include "NPBrowser.h"
#include "NPJSObject.h"
#include "NPScriptObject.h"

#include <X11/Xlib.h>

namespace FB {

using Npapi::browser;

namespace {
// Two presses of one button closer than this (X server time, ms) make a double click, the usual
// desktop default.
constexpr unsigned long kDoubleClickMs = 500;
}  // namespace

NPAPIPluginInstance::NPAPIPluginInstance(NPP npp, PluginCorePtr core,
                                         std::shared_ptr<NPAPIBrowserHost> host)
    : mNpp(npp), mCore(std::move(core)), mHost(std::move(host)) {}

NPAPIPluginInstance::~NPAPIPluginInstance() = default;

void NPAPIPluginInstance::becomeReady() {
  // A second call neither reschedules onload nor notifies the core again.
  if (mReady) return;
  mReady = true;
  JSAPIPtr api = mCore->getRootJSAPI();
  variant onload = mCore->getParam("onload");
  if (onload.is<std::string>() && !onload.get<std::string>().empty()) {
    // The page function named by "onload" gets the element's scripting object, after this call.
    std::string functionName = onload.get<std::string>();
    NPAPIPluginInstance* self = this;  // queued calls are dropped before the instance goes
    // Scheduled rather than called, so the page function runs after onPluginReady below has
    // returned and is never nested in this call.
    mHost->scheduleOnMainThread([self, functionName]() {
      NPObject* object = self->scriptableObject();
      if (object == nullptr) return;
      JSObjectPtr root = self->mHost->wrapObject(object, true);
      JSObjectPtr window = self->mHost->getDOMWindow();
      if (window && !window->invoke(functionName, VariantList{variant(root)}, nullptr)) {
        FBLOG_WARN("PluginCore", "The onload function " << functionName << " failed");
      }
    });
  }
  FBLOG_INFO("PluginCore", "Plug-in ready");
  mCore->onPluginReady();
}

NPObject* NPAPIPluginInstance::scriptableObject() {
  // Made once. If there is no root JSAPI or creation fails, nothing is kept and the next call
  // tries again.
  if (mScriptObject == nullptr) {
    JSAPIPtr api = mCore->getRootJSAPI();
    if (!api) return nullptr;
    mScriptObject = NPScriptObject::create(mNpp, mHost, api);
    if (mScriptObject == nullptr) return nullptr;
  }
  // Each call adds a browser reference on top of the one kept in mScriptObject.
  return browser().retainobject(mScriptObject);
}

void NPAPIPluginInstance::destroy() {
  FBLOG_INFO("PluginCore", "Shutting down the plug-in");
  // The core sees the window go before it shuts down, and host shutdown then drops an onload call
  // that is still queued.
  detachWindow();
  mCore->shutdown();
  mCore->releaseRootJSAPI();
  mHost->shutdown();
  if (mScriptObject != nullptr) {
    NPObject* object = mScriptObject;
    mScriptObject = nullptr;
    browser().releaseobject(object);
  }
  mCore.reset();
}

void NPAPIPluginInstance::detachWindow() {
  if (mWindow == 0) return;
  PluginEvent event{PluginEvent::Type::WindowDetached};
  event.window = mWindow;
  // Cleared before the core is told, so a re-entrant detach returns at once.
  mWindow = 0;
  mCore->handleEvent(event);
}

NPError NPAPIPluginInstance::setWindow(NPWindow* window) {
  unsigned long id = 0;
  void* display = nullptr;
  if (window != nullptr && window->type == NPWindowTypeWindow) {
    id = reinterpret_cast<unsigned long>(window->window);
    if (window->ws_info != nullptr) {
      display = static_cast<NPSetWindowCallbackStruct*>(window->ws_info)->display;
    }
  }
  // A resize keeps the id and sends nothing. A new id detaches the old window before attaching the
  // new one, and 0 (from null or windowless input) only detaches.
  if (id == mWindow) return NPERR_NO_ERROR;  // a move or resize of the same window
  detachWindow();
  if (id != 0) {
    mWindow = id;
    PluginEvent event{PluginEvent::Type::WindowAttached};
    event.window = id;
    event.display = display;
    FBLOG_DEBUG("PluginCore", "Window attached: " << id);
    mCore->handleEvent(event);
  }
  return NPERR_NO_ERROR;
}

int16_t NPAPIPluginInstance::handleEvent(void* rawEvent) {
  if (rawEvent == nullptr) return kNPEventNotHandled;
  const XEvent* xevent = static_cast<const XEvent*>(rawEvent);
  PluginEvent event{PluginEvent::Type::MouseMove};
  switch (xevent->type) {
    case ButtonPress: {
      const XButtonEvent& press = xevent->xbutton;
      // A double click needs the previous press not to be a double click, the same button, and a
      // gap within kDoubleClickMs; presses at 1000, 1300 and 1400 ms give MouseDown,
      // MouseDoubleClick, MouseDown.
      bool doubleClick = !mLastWasDoubleClick && mLastPressButton == static_cast<int>(press.button) &&
                         press.time - mLastPressTime <= kDoubleClickMs;
      event.type = doubleClick ? PluginEvent::Type::MouseDoubleClick : PluginEvent::Type::MouseDown;
      mLastWasDoubleClick = doubleClick;
      mLastPressTime = press.time;
      mLastPressButton = static_cast<int>(press.button);
      event.x = press.x;
      event.y = press.y;
      event.button = static_cast<int>(press.button);
      break;
    }
    case ButtonRelease:
      event.type = PluginEvent::Type::MouseUp;
      event.x = xevent->xbutton.x;
      event.y = xevent->xbutton.y;
      event.button = static_cast<int>(xevent->xbutton.button);
      break;
    case MotionNotify:
      event.x = xevent->xmotion.x;
      event.y = xevent->xmotion.y;
      break;
    // Other X events return unhandled without reaching the core.
    default:
      return kNPEventNotHandled;
  }
  return mCore->handleEvent(event) ? kNPEventHandled : kNPEventNotHandled;
}

}  // namespace FB
