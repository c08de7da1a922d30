// The page's global functions: embed, remove, mouse, console.log, setTimeout, clearTimeout and
// exit.
#include "ScriptAccess.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tlbrowser {

int ScriptAccess::embedImpl(duk_context* c, char* error) {
  std::string mime = duk_safe_to_string(c, 0);
  std::vector<std::pair<std::string, std::string>> params;
  if (duk_is_object(c, 1)) {
    duk_enum(c, 1, DUK_ENUM_OWN_PROPERTIES_ONLY);
    while (duk_next(c, -1, 1)) {
      std::string key = duk_safe_to_string(c, -2);
      std::string value = duk_safe_to_string(c, -1);
      params.emplace_back(key, value);
      duk_pop_2(c);
    }
    duk_pop(c);
  }
  int width = 300, height = 150;
  bool windowed = false;
  if (duk_is_object(c, 2)) {
    duk_get_prop_string(c, 2, "width");
    width = duk_get_int_default(c, -1, width);
    duk_get_prop_string(c, 2, "height");
    height = duk_get_int_default(c, -1, height);
    duk_get_prop_string(c, 2, "windowed");
    windowed = duk_get_boolean_default(c, -1, false);
    duk_pop_3(c);
  }
  Browser& b = browser();
  std::string failure;
  Browser::Instance* instance = b.embed(mime, params, width, height, windowed, &failure);
  if (instance == nullptr) {
    setError(error, "embed: " + failure);
    return 0;
  }
  NPObject* object = nullptr;
  const NPPluginFuncs& funcs = instance->module->funcs();
  if (funcs.getvalue &&
      funcs.getvalue(&instance->npp, NPPVpluginScriptableNPObject, &object) == NPERR_NO_ERROR &&
      object != nullptr) {
    pushProxy(object, true);
  } else {
    duk_push_null(c);
  }
  return 1;
}

Browser::Instance* ScriptAccess::instanceArg(duk_context* c, duk_idx_t index) {
  if (!duk_is_object(c, index)) return nullptr;
  Browser& b = browser();
  auto it = b.mProxyObjects.find(duk_get_heapptr(c, index));
  return it == b.mProxyObjects.end() ? nullptr : b.instanceOfObject(it->second);
}

int ScriptAccess::removeImpl(duk_context* c, char* error) {
  Browser::Instance* instance = instanceArg(c, 0);
  if (instance == nullptr) {
    setError(error, "remove: not a live element");
    return 0;
  }
  browser().removeInstance(instance);
  return 0;
}

int ScriptAccess::reattachImpl(duk_context* c, char* error) {
  std::string failure;
  if (!browser().reattach(instanceArg(c, 0), &failure)) setError(error, failure);
  return 0;
}

int ScriptAccess::mouseImpl(duk_context* c, char* error) {
  Browser::Instance* instance = instanceArg(c, 0);
  std::string kind = duk_safe_to_string(c, 1);
  std::string failure;
  if (!browser().mouse(instance, kind, duk_to_int(c, 2), duk_to_int(c, 3), &failure)) {
    setError(error, failure);
  }
  return 0;
}

int ScriptAccess::logImpl(duk_context* c, char*) {
  std::string line;
  duk_idx_t count = duk_get_top(c);
  for (duk_idx_t i = 0; i < count; ++i) {
    if (i > 0) line += ' ';
    line += duk_safe_to_string(c, i);
  }
  browser().out() << line << std::endl;
  return 0;
}

int ScriptAccess::setTimeoutImpl(duk_context* c, char* error) {
  if (!duk_is_callable(c, 0)) {
    setError(error, "setTimeout: not a function");
    return 0;
  }
  uint32_t ms = static_cast<uint32_t>(std::max(0, duk_get_int_default(c, 1, 0)));
  Browser& b = browser();
  auto id = std::make_shared<uint32_t>(0);
  *id = b.scheduleTimer(nullptr, ms, false, [id]() { runTimer(*id); });
  duk_dup(c, 0);
  stash(c, "timers", std::to_string(*id));
  duk_pop(c);
  duk_push_uint(c, *id);
  return 1;
}

void ScriptAccess::runTimer(uint32_t id) {
  duk_context* c = ctx();
  std::string key = std::to_string(id);
  pushStashed(c, "timers", key);
  unstash(c, "timers", key);
  if (duk_pcall(c, 0) != DUK_EXEC_SUCCESS) browser().reportScriptError("timer");
  else duk_pop(c);
}

int ScriptAccess::clearTimeoutImpl(duk_context* c, char*) {
  uint32_t id = static_cast<uint32_t>(duk_get_uint_default(c, 0, 0));
  browser().cancelTimer(id);
  unstash(c, "timers", std::to_string(id));
  return 0;
}

int ScriptAccess::exitImpl(duk_context* c, char* error) {
  browser().requestExit(duk_get_int_default(c, 0, 0));
  // Unwinds the script; the loop sees the request and stops.
  setError(error, "exit");
  return 0;
}

TL_SCRIPT_NATIVE(jsEmbed, embedImpl)
TL_SCRIPT_NATIVE(jsRemove, removeImpl)
TL_SCRIPT_NATIVE(jsMouse, mouseImpl)
TL_SCRIPT_NATIVE(jsReattach, reattachImpl)
TL_SCRIPT_NATIVE(jsLog, logImpl)
TL_SCRIPT_NATIVE(jsSetTimeout, setTimeoutImpl)
TL_SCRIPT_NATIVE(jsClearTimeout, clearTimeoutImpl)
TL_SCRIPT_NATIVE(jsExit, exitImpl)

}  // namespace tlbrowser
