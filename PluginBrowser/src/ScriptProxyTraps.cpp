// The traps of the page's proxies of plug-in objects: property get, set, has, own keys and
// method calls, each answered by the plug-in.
#include "ScriptBindings.h"

#include "IdentifierTable.h"
#include "ObjectTable.h"

#include <string>

namespace tlbrowser {

// Index 0 of a trap is the proxy's target, which the proxy table maps back to its plug-in object.
// The call fails once the table no longer knows the target or the object table no longer counts
// the object live.
bool ScriptBindings::liveObject(duk_context* c, NPObject** object, char* error) {
  *object = objectOfTarget(c, 0);
  if (*object == nullptr || !ScriptPage::of(c).services().objects.isLive(*object)) {
    setError(error, "the plug-in object is gone");
    return false;
  }
  return true;
}

// Only non-symbol string keys go to the plug-in. Every other key gets the trap's default answer.
bool ScriptBindings::isPlainKey(duk_context* c, duk_idx_t index) {
  return duk_is_string(c, index) && !duk_is_symbol(c, index);
}

// Returns null either with the default answer pushed and `error` left as it was, or with `error`
// set. Callers tell the two apart by `error[0]`, so `error` must start empty.
NPObject* ScriptBindings::trapTarget(duk_context* c, char* error, void (*answer)(duk_context*)) {
  if (!isPlainKey(c, 1)) {
    answer(c);
    return nullptr;
  }
  NPObject* object = nullptr;
  return liveObject(c, &object, error) ? object : nullptr;
}

int ScriptBindings::get(duk_context* c, char* error) {
  NPObject* object = trapTarget(c, error, duk_push_undefined);
  if (object == nullptr) return error[0] ? 0 : 1;
  ScriptPage& page = ScriptPage::of(c);
  ObjectTable& objects = page.services().objects;
  const NPNetscapeFuncs* f = &page.services().funcs;
  std::string name = duk_get_string(c, 1);
  NPIdentifier id = page.services().identifiers.forString(name);
  NPP npp = page.proxies().nppOf(object);
  // Methods win over properties. A method is read as a native function that carries the object and
  // the name, and calling it goes through method().
  if (f->hasmethod(npp, object, id)) {
    duk_push_c_function(c, &ScriptBindings::methodCall, DUK_VARARGS);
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
  // Any exception left over from earlier is dropped first, so one taken after the call belongs to
  // this call.
  objects.takeException(&ignored);
  bool ok = f->getproperty(npp, object, id, &result);
  std::string exception;
  if (objects.takeException(&exception)) {
    // A successful read is released even though the exception is what the page gets.
    if (ok) f->releasevariantvalue(&result);
    setError(error, exception);
    return 0;
  }
  // A failed read without an exception looks like a missing property.
  if (!ok) {
    duk_push_undefined(c);
    return 1;
  }
  pushVariant(c, result);
  f->releasevariantvalue(&result);
  return 1;
}

int ScriptBindings::set(duk_context* c, char* error) {
  NPObject* object = trapTarget(c, error, pushFalse);
  if (object == nullptr) return error[0] ? 0 : 1;
  ScriptPage& page = ScriptPage::of(c);
  ObjectTable& objects = page.services().objects;
  const NPNetscapeFuncs* f = &page.services().funcs;
  NPVariant value;
  toVariant(c, 2, &value);
  std::string ignored;
  objects.takeException(&ignored);
  bool ok = f->setproperty(page.proxies().nppOf(object), object,
                           page.services().identifiers.forString(duk_get_string(c, 1)), &value);
  // The converted value is released whether or not the plug-in took it.
  f->releasevariantvalue(&value);
  std::string exception;
  if (objects.takeException(&exception)) {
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

int ScriptBindings::has(duk_context* c, char* error) {
  NPObject* object = trapTarget(c, error, pushFalse);
  if (object == nullptr) return error[0] ? 0 : 1;
  ScriptPage& page = ScriptPage::of(c);
  const NPNetscapeFuncs& f = page.services().funcs;
  NPIdentifier id = page.services().identifiers.forString(duk_get_string(c, 1));
  NPP npp = page.proxies().nppOf(object);
  // True when the name is either a method or a property of the plug-in object.
  duk_push_boolean(c, f.hasmethod(npp, object, id) || f.hasproperty(npp, object, id));
  return 1;
}

// Returns an array of the plug-in's string identifiers. Integer identifiers are left out. A failed
// enumerate gives an empty array.
int ScriptBindings::ownKeys(duk_context* c, char* error) {
  NPObject* object = nullptr;
  if (!liveObject(c, &object, error)) return 0;
  ScriptPage& page = ScriptPage::of(c);
  const NPNetscapeFuncs& f = page.services().funcs;
  const IdentifierTable& identifiers = page.services().identifiers;
  NPIdentifier* ids = nullptr;
  uint32_t count = 0;
  duk_push_array(c);
  if (f.enumerate(page.proxies().nppOf(object), object, &ids, &count)) {
    duk_uarridx_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (!identifiers.isString(ids[i])) continue;
      duk_push_string(c, identifiers.text(ids[i]).c_str());
      duk_put_prop_index(c, -2, at++);
    }
    // The identifier list came from the plug-in's enumerate and is freed through memfree.
    f.memfree(ids);
  }
  return 1;
}

// The function made by get() can outlive its proxy, so the stored object is checked against both
// tables before the call. Arguments start at index 0, and `this` is not used.
int ScriptBindings::method(duk_context* c, char* error) {
  duk_push_current_function(c);
  duk_get_prop_string(c, -1, kObjectKey);
  auto* object = static_cast<NPObject*>(duk_get_pointer(c, -1));
  duk_get_prop_string(c, -2, kNameKey);
  std::string name = duk_get_string(c, -1) ? duk_get_string(c, -1) : "";
  duk_pop_3(c);
  ScriptPage& page = ScriptPage::of(c);
  if (page.proxies().find(object) == nullptr || !page.services().objects.isLive(object)) {
    setError(error, "the plug-in object is gone");
    return 0;
  }
  return callPlugin(c, object, page.services().identifiers.forString(name), 0, error) ? 1 : 0;
}

TL_SCRIPT_NATIVE(trapGet, get)
TL_SCRIPT_NATIVE(trapSet, set)
TL_SCRIPT_NATIVE(trapHas, has)
TL_SCRIPT_NATIVE(trapOwnKeys, ownKeys)
TL_SCRIPT_NATIVE(methodCall, method)

}  // namespace tlbrowser
