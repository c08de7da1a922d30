// The traps of the page's proxies of plug-in objects: property get, set, has, own keys and
// method calls, each answered by the plug-in.
#include "ScriptAccess.h"

#include <string>

namespace tlbrowser {

bool ScriptAccess::liveObject(duk_context* c, NPObject** object, char* error) {
  *object = objectOfTarget(c, 0);
  if (*object == nullptr || !browser().isLive(*object)) {
    setError(error, "the plug-in object is gone");
    return false;
  }
  return true;
}

bool ScriptAccess::isPlainKey(duk_context* c, duk_idx_t index) {
  return duk_is_string(c, index) && !duk_is_symbol(c, index);
}

NPObject* ScriptAccess::trapTarget(duk_context* c, char* error, void (*answer)(duk_context*)) {
  if (!isPlainKey(c, 1)) {
    answer(c);
    return nullptr;
  }
  NPObject* object = nullptr;
  return liveObject(c, &object, error) ? object : nullptr;
}

int ScriptAccess::get(duk_context* c, char* error) {
  NPObject* object = trapTarget(c, error, duk_push_undefined);
  if (object == nullptr) return error[0] ? 0 : 1;
  Browser& b = browser();
  NPNetscapeFuncs* f = b.browserFuncs();
  std::string name = duk_get_string(c, 1);
  NPIdentifier id = b.stringIdentifier(name);
  NPP npp = nppOf(object);
  if (f->hasmethod(npp, object, id)) {
    duk_push_c_function(c, &ScriptAccess::methodCall, DUK_VARARGS);
    duk_push_pointer(c, object);
    duk_put_prop_string(c, -2, kObjectKey);
    duk_push_string(c, name.c_str());
    duk_put_prop_string(c, -2, kNameKey);
    return 1;
  }
  if (!f->hasproperty(npp, object, id)) {
    duk_push_undefined(c);
    return 1;
  }
  NPVariant result;
  result.type = NPVariantType_Void;
  std::string ignored;
  b.takeException(&ignored);
  bool ok = f->getproperty(npp, object, id, &result);
  std::string exception;
  if (b.takeException(&exception)) {
    if (ok) f->releasevariantvalue(&result);
    setError(error, exception);
    return 0;
  }
  if (!ok) {
    duk_push_undefined(c);
    return 1;
  }
  pushVariant(c, result);
  f->releasevariantvalue(&result);
  return 1;
}

int ScriptAccess::set(duk_context* c, char* error) {
  NPObject* object = trapTarget(c, error, pushFalse);
  if (object == nullptr) return error[0] ? 0 : 1;
  Browser& b = browser();
  NPNetscapeFuncs* f = b.browserFuncs();
  NPVariant value;
  toVariant(c, 2, &value);
  std::string ignored;
  b.takeException(&ignored);
  bool ok = f->setproperty(nppOf(object), object, b.stringIdentifier(duk_get_string(c, 1)), &value);
  f->releasevariantvalue(&value);
  std::string exception;
  if (b.takeException(&exception)) {
    setError(error, exception);
    return 0;
  }
  if (!ok) {
    setError(error, std::string("cannot set the property ") + duk_get_string(c, 1));
    return 0;
  }
  duk_push_true(c);
  return 1;
}

int ScriptAccess::has(duk_context* c, char* error) {
  NPObject* object = trapTarget(c, error, pushFalse);
  if (object == nullptr) return error[0] ? 0 : 1;
  Browser& b = browser();
  NPIdentifier id = b.stringIdentifier(duk_get_string(c, 1));
  NPP npp = nppOf(object);
  duk_push_boolean(c, b.browserFuncs()->hasmethod(npp, object, id) ||
                          b.browserFuncs()->hasproperty(npp, object, id));
  return 1;
}

int ScriptAccess::ownKeys(duk_context* c, char* error) {
  NPObject* object = nullptr;
  if (!liveObject(c, &object, error)) return 0;
  Browser& b = browser();
  NPIdentifier* ids = nullptr;
  uint32_t count = 0;
  duk_push_array(c);
  if (b.browserFuncs()->enumerate(nppOf(object), object, &ids, &count)) {
    duk_uarridx_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (!b.identifierIsString(ids[i])) continue;
      duk_push_string(c, b.identifierText(ids[i]).c_str());
      duk_put_prop_index(c, -2, at++);
    }
    b.browserFuncs()->memfree(ids);
  }
  return 1;
}

int ScriptAccess::method(duk_context* c, char* error) {
  duk_push_current_function(c);
  duk_get_prop_string(c, -1, kObjectKey);
  auto* object = static_cast<NPObject*>(duk_get_pointer(c, -1));
  duk_get_prop_string(c, -2, kNameKey);
  std::string name = duk_get_string(c, -1) ? duk_get_string(c, -1) : "";
  duk_pop_3(c);
  Browser& b = browser();
  if (b.mProxies.count(object) == 0 || !b.isLive(object)) {
    setError(error, "the plug-in object is gone");
    return 0;
  }
  return callPlugin(c, object, b.stringIdentifier(name), 0, error) ? 1 : 0;
}

TL_SCRIPT_NATIVE(trapGet, get)
TL_SCRIPT_NATIVE(trapSet, set)
TL_SCRIPT_NATIVE(trapHas, has)
TL_SCRIPT_NATIVE(trapOwnKeys, ownKeys)
TL_SCRIPT_NATIVE(methodCall, method)

}  // namespace tlbrowser
