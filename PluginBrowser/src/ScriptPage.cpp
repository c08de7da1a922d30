// The page script: duktape glue between JavaScript values and npruntime objects.
//
// duktape reports script errors with longjmp, which skips C++ destructors; so every native
// function below does its C++ work in a helper whose locals are gone before an error is thrown,
// and every property access on page values goes through duk_safe_call.
#include "Browser.h"

#include <duktape.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace tlbrowser {

namespace {

constexpr size_t kErrorMax = 1024;
const char* const kObjectKey = DUK_HIDDEN_SYMBOL("npobject");
const char* const kNameKey = DUK_HIDDEN_SYMBOL("npname");

// An NPObject that stands for a page value kept in the stash under `key`.
struct PageObject : NPObject {
  std::string key;
};

void setError(char* error, const std::string& text) {
  std::snprintf(error, kErrorMax, "%s", text.c_str());
}

void pushStashed(duk_context* ctx, const char* table, const std::string& key) {
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, table);
  duk_get_prop_string(ctx, -1, key.c_str());
  duk_remove(ctx, -2);
  duk_remove(ctx, -2);
}

// Stack: [... value] -> [... value] and stash[table][key] = value.
void stash(duk_context* ctx, const char* table, const std::string& key) {
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, table);
  duk_dup(ctx, -3);
  duk_put_prop_string(ctx, -2, key.c_str());
  duk_pop_2(ctx);
}

void unstash(duk_context* ctx, const char* table, const std::string& key) {
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, table);
  duk_del_prop_string(ctx, -1, key.c_str());
  duk_pop_2(ctx);
}

// Property access that cannot longjmp past the caller: stack [... obj (key) (value)].
struct PropertyAccess {
  bool isIndex;
  int32_t index;
  const char* name;
};
duk_ret_t unsafeGet(duk_context* ctx, void* udata) {
  auto* access = static_cast<PropertyAccess*>(udata);
  if (access->isIndex) {
    duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(access->index));
  } else {
    duk_get_prop_string(ctx, -1, access->name);
  }
  return 1;
}
duk_ret_t unsafePut(duk_context* ctx, void* udata) {  // [obj value]
  auto* access = static_cast<PropertyAccess*>(udata);
  if (access->isIndex) {
    duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(access->index));
  } else {
    duk_put_prop_string(ctx, -2, access->name);
  }
  return 0;
}
duk_ret_t unsafeHas(duk_context* ctx, void* udata) {
  auto* access = static_cast<PropertyAccess*>(udata);
  bool has = access->isIndex ? duk_has_prop_index(ctx, -1, static_cast<duk_uarridx_t>(access->index))
                             : duk_has_prop_string(ctx, -1, access->name);
  duk_push_boolean(ctx, has);
  return 1;
}

}  // namespace

// Access to the browser's page state for the plain functions below.
struct ScriptAccess {
  static Browser& browser() { return *Browser::current(); }
  static duk_context* ctx() { return browser().mContext; }

  static PropertyAccess accessFor(NPIdentifier id, std::string* nameStorage) {
    Browser& b = browser();
    if (b.identifierIsString(id)) {
      *nameStorage = b.identifierText(id);
      return PropertyAccess{false, 0, nameStorage->c_str()};
    }
    return PropertyAccess{true, b.identifierInt(id), nullptr};
  }

  // --- conversions ---
  static void pushVariant(duk_context* c, const NPVariant& v) {
    switch (v.type) {
      case NPVariantType_Void: duk_push_undefined(c); break;
      case NPVariantType_Null: duk_push_null(c); break;
      case NPVariantType_Bool: duk_push_boolean(c, v.value.boolValue); break;
      case NPVariantType_Int32: duk_push_int(c, v.value.intValue); break;
      case NPVariantType_Double: duk_push_number(c, v.value.doubleValue); break;
      case NPVariantType_String:
        duk_push_lstring(c, v.value.stringValue.UTF8Characters, v.value.stringValue.UTF8Length);
        break;
      case NPVariantType_Object:
        if (v.value.objectValue == nullptr) {
          duk_push_null(c);
        } else if (v.value.objectValue->_class == &sPageClass) {
          pushStashed(c, "pages", static_cast<PageObject*>(v.value.objectValue)->key);
        } else {
          pushProxy(v.value.objectValue, false);
        }
        break;
    }
  }

  // The value at `index` as an NPVariant owned by the receiver.
  static void toVariant(duk_context* c, duk_idx_t index, NPVariant* out) {
    index = duk_normalize_index(c, index);
    out->type = NPVariantType_Void;
    switch (duk_get_type(c, index)) {
      case DUK_TYPE_NULL: out->type = NPVariantType_Null; return;
      case DUK_TYPE_BOOLEAN:
        out->type = NPVariantType_Bool;
        out->value.boolValue = duk_get_boolean(c, index);
        return;
      case DUK_TYPE_NUMBER: {
        double d = duk_get_number(c, index);
        // Integral numbers travel as Int32, as Gecko passes them; plug-ins accept both.
        if (std::trunc(d) == d && d >= std::numeric_limits<int32_t>::min() &&
            d <= std::numeric_limits<int32_t>::max() && !(d == 0 && std::signbit(d))) {
          out->type = NPVariantType_Int32;
          out->value.intValue = static_cast<int32_t>(d);
        } else {
          out->type = NPVariantType_Double;
          out->value.doubleValue = d;
        }
        return;
      }
      case DUK_TYPE_STRING: {
        duk_size_t length = 0;
        const char* text = duk_get_lstring(c, index, &length);
        char* copy = static_cast<char*>(browser().browserFuncs()->memalloc(static_cast<uint32_t>(length + 1)));
        std::memcpy(copy, text, length);
        copy[length] = '\0';
        out->type = NPVariantType_String;
        out->value.stringValue.UTF8Characters = copy;
        out->value.stringValue.UTF8Length = static_cast<uint32_t>(length);
        return;
      }
      case DUK_TYPE_LIGHTFUNC:
        duk_to_object(c, index);
        [[fallthrough]];
      case DUK_TYPE_OBJECT: {
        Browser& b = browser();
        auto it = b.mProxyObjects.find(duk_get_heapptr(c, index));
        NPObject* object = it != b.mProxyObjects.end() ? b.retainObject(it->second)
                                                      : b.pageObjectFor(c, index);
        if (object != nullptr) {
          out->type = NPVariantType_Object;
          out->value.objectValue = object;
        }
        return;
      }
      default: return;
    }
  }

  // Pushes the page's proxy of a plug-in object; `adopt` hands over the caller's reference.
  static void pushProxy(NPObject* object, bool adopt) {
    Browser& b = browser();
    duk_context* c = ctx();
    auto it = b.mProxies.find(object);
    if (it != b.mProxies.end()) {
      pushStashed(c, "proxies", it->second.key);
      if (adopt) b.releaseObject(object);
      return;
    }
    if (!adopt) b.retainObject(object);
    NPP npp = b.mObjects.count(object) ? b.mObjects[object].npp : nullptr;
    duk_push_bare_object(c);
    void* target = duk_get_heapptr(c, -1);
    duk_push_global_stash(c);
    duk_get_prop_string(c, -1, "handler");
    duk_remove(c, -2);
    duk_push_proxy(c, 0);
    std::string key = std::to_string(b.mNextStashId++);
    stash(c, "proxies", key);
    void* proxy = duk_get_heapptr(c, -1);
    b.mProxies[object] = Browser::ProxyEntry{npp, key, proxy, target};
    b.mProxyTargets[target] = object;
    b.mProxyObjects[proxy] = object;
  }

  static NPObject* objectOfTarget(duk_context* c, duk_idx_t index) {
    Browser& b = browser();
    auto it = b.mProxyTargets.find(duk_get_heapptr(c, index));
    return it == b.mProxyTargets.end() ? nullptr : it->second;
  }

  static NPP nppOf(NPObject* object) {
    Browser& b = browser();
    auto it = b.mProxies.find(object);
    return it == b.mProxies.end() ? nullptr : it->second.npp;
  }

  // Calls into the plug-in with the JS arguments from `first` on; pushes the result.
  static bool callPlugin(duk_context* c, NPObject* object, NPIdentifier method, duk_idx_t first,
                         char* error) {
    Browser& b = browser();
    NPNetscapeFuncs* f = b.browserFuncs();
    duk_idx_t top = duk_get_top(c);
    std::vector<NPVariant> args(static_cast<size_t>(top > first ? top - first : 0));
    for (size_t i = 0; i < args.size(); ++i) toVariant(c, first + static_cast<duk_idx_t>(i), &args[i]);
    NPVariant result;
    result.type = NPVariantType_Void;
    std::string ignored;
    b.takeException(&ignored);
    NPP npp = nppOf(object);
    bool ok = method ? f->invoke(npp, object, method, args.data(), static_cast<uint32_t>(args.size()), &result)
                     : f->invokeDefault(npp, object, args.data(), static_cast<uint32_t>(args.size()), &result);
    for (NPVariant& arg : args) f->releasevariantvalue(&arg);
    std::string exception;
    if (b.takeException(&exception)) {
      if (ok) f->releasevariantvalue(&result);
      setError(error, exception);
      return false;
    }
    if (!ok) {
      setError(error, "Error calling method on NPObject.");
      return false;
    }
    pushVariant(c, result);
    f->releasevariantvalue(&result);
    return true;
  }

  // --- proxy traps: (target, key, ...) ---
  static bool liveObject(duk_context* c, NPObject** object, char* error) {
    *object = objectOfTarget(c, 0);
    if (*object == nullptr || !browser().isLive(*object)) {
      setError(error, "the plug-in object is gone");
      return false;
    }
    return true;
  }

  static void pushFalse(duk_context* c) { duk_push_false(c); }

  static bool isPlainKey(duk_context* c, duk_idx_t index) {
    return duk_is_string(c, index) && !duk_is_symbol(c, index);
  }

  // The trap's plug-in object for a plain key. For a symbol key it pushes `answer` and gives
  // null; for a gone object it sets `error` and gives null.
  static NPObject* trapTarget(duk_context* c, char* error, void (*answer)(duk_context*)) {
    if (!isPlainKey(c, 1)) {
      answer(c);
      return nullptr;
    }
    NPObject* object = nullptr;
    return liveObject(c, &object, error) ? object : nullptr;
  }

  static int get(duk_context* c, char* error) {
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

  static int set(duk_context* c, char* error) {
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

  static int has(duk_context* c, char* error) {
    NPObject* object = trapTarget(c, error, pushFalse);
    if (object == nullptr) return error[0] ? 0 : 1;
    Browser& b = browser();
    NPIdentifier id = b.stringIdentifier(duk_get_string(c, 1));
    NPP npp = nppOf(object);
    duk_push_boolean(c, b.browserFuncs()->hasmethod(npp, object, id) ||
                            b.browserFuncs()->hasproperty(npp, object, id));
    return 1;
  }

  static int ownKeys(duk_context* c, char* error) {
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

  static int method(duk_context* c, char* error) {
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

#define TL_NATIVE(name, impl)                        \
  static duk_ret_t name(duk_context* c) {            \
    char error[kErrorMax];                           \
    error[0] = '\0';                                 \
    int pushed = impl(c, error);                     \
    if (error[0] != '\0') {                          \
      return duk_generic_error(c, "%s", error);      \
    }                                                \
    return pushed;                                   \
  }
  TL_NATIVE(trapGet, get)
  TL_NATIVE(trapSet, set)
  TL_NATIVE(trapHas, has)
  TL_NATIVE(trapOwnKeys, ownKeys)
  TL_NATIVE(methodCall, method)

  // --- page functions ---
  static int embedImpl(duk_context* c, char* error) {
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

  static Browser::Instance* instanceArg(duk_context* c, duk_idx_t index) {
    if (!duk_is_object(c, index)) return nullptr;
    Browser& b = browser();
    auto it = b.mProxyObjects.find(duk_get_heapptr(c, index));
    return it == b.mProxyObjects.end() ? nullptr : b.instanceOfObject(it->second);
  }

  static int removeImpl(duk_context* c, char* error) {
    Browser::Instance* instance = instanceArg(c, 0);
    if (instance == nullptr) {
      setError(error, "remove: not a live element");
      return 0;
    }
    browser().removeInstance(instance);
    return 0;
  }

  static int mouseImpl(duk_context* c, char* error) {
    Browser::Instance* instance = instanceArg(c, 0);
    std::string kind = duk_safe_to_string(c, 1);
    std::string failure;
    if (!browser().mouse(instance, kind, duk_to_int(c, 2), duk_to_int(c, 3), &failure)) {
      setError(error, failure);
    }
    return 0;
  }

  static int logImpl(duk_context* c, char*) {
    std::string line;
    duk_idx_t count = duk_get_top(c);
    for (duk_idx_t i = 0; i < count; ++i) {
      if (i > 0) line += ' ';
      line += duk_safe_to_string(c, i);
    }
    browser().out() << line << std::endl;
    return 0;
  }

  static int setTimeoutImpl(duk_context* c, char* error) {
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

  static void runTimer(uint32_t id) {
    duk_context* c = ctx();
    std::string key = std::to_string(id);
    pushStashed(c, "timers", key);
    unstash(c, "timers", key);
    if (duk_pcall(c, 0) != DUK_EXEC_SUCCESS) browser().reportScriptError("timer");
    else duk_pop(c);
  }

  static int clearTimeoutImpl(duk_context* c, char*) {
    uint32_t id = static_cast<uint32_t>(duk_get_uint_default(c, 0, 0));
    browser().cancelTimer(id);
    unstash(c, "timers", std::to_string(id));
    return 0;
  }

  static int exitImpl(duk_context* c, char* error) {
    browser().requestExit(duk_get_int_default(c, 0, 0));
    // Unwinds the script; the loop sees the request and stops.
    setError(error, "exit");
    return 0;
  }

  TL_NATIVE(jsEmbed, embedImpl)
  TL_NATIVE(jsRemove, removeImpl)
  TL_NATIVE(jsMouse, mouseImpl)
  TL_NATIVE(jsLog, logImpl)
  TL_NATIVE(jsSetTimeout, setTimeoutImpl)
  TL_NATIVE(jsClearTimeout, clearTimeoutImpl)
  TL_NATIVE(jsExit, exitImpl)
#undef TL_NATIVE

  // --- the page objects' class (called by plug-ins) ---
  static NPObject* pageAllocate(NPP, NPClass*) { return new PageObject(); }

  static void pageDeallocate(NPObject* object) {
    auto* page = static_cast<PageObject*>(object);
    duk_context* c = ctx();
    if (c != nullptr && !page->key.empty()) {
      pushStashed(c, "pages", page->key);
      if (duk_is_object(c, -1)) duk_del_prop_string(c, -1, kObjectKey);
      duk_pop(c);
      unstash(c, "pages", page->key);
    }
    delete page;
  }

  // Calls the stashed value (or its member `id`); pushes nothing, fills `result`.
  static bool pageCall(NPObject* object, NPIdentifier id, const NPVariant* args, uint32_t count,
                       NPVariant* result) {
    duk_context* c = ctx();
    auto* page = static_cast<PageObject*>(object);
    duk_idx_t base = duk_get_top(c);
    pushStashed(c, "pages", page->key);  // [this]
    if (id != nullptr) {
      std::string name;
      PropertyAccess access = accessFor(id, &name);
      duk_dup(c, -1);
      if (duk_safe_call(c, unsafeGet, &access, 1, 1) != DUK_EXEC_SUCCESS || !duk_is_callable(c, -1)) {
        duk_set_top(c, base);
        return false;
      }
      duk_swap(c, -1, -2);  // [fn this]
    } else {
      if (!duk_is_callable(c, -1)) {
        duk_set_top(c, base);
        return false;
      }
      duk_push_undefined(c);  // [fn undefined]
    }
    for (uint32_t i = 0; i < count; ++i) pushVariant(c, args[i]);
    bool ok = duk_pcall_method(c, static_cast<duk_idx_t>(count)) == DUK_EXEC_SUCCESS;
    if (ok) {
      if (result) toVariant(c, -1, result);
    } else if (!browser().exiting()) {
      // The page's error stays the page's; the plug-in only learns that the call failed.
      browser().err() << "tl_plugin_browser: a page function threw: " << duk_safe_to_stacktrace(c, -1)
                      << std::endl;
    }
    duk_set_top(c, base);
    return ok;
  }

  static bool pageInvoke(NPObject* o, NPIdentifier id, const NPVariant* a, uint32_t n, NPVariant* r) {
    return id != nullptr && pageCall(o, id, a, n, r);
  }
  static bool pageInvokeDefault(NPObject* o, const NPVariant* a, uint32_t n, NPVariant* r) {
    return pageCall(o, nullptr, a, n, r);
  }
  // Runs `op` on the page value of `object` with the member `id` and hands the stack top to
  // `use` (only when `op` succeeded); the stack is left as it was.
  template <class Use>
  static bool onMember(NPObject* object, NPIdentifier id, duk_safe_call_function op, Use&& use) {
    duk_context* c = ctx();
    duk_idx_t base = duk_get_top(c);
    std::string name;
    PropertyAccess access = accessFor(id, &name);
    pushStashed(c, "pages", static_cast<PageObject*>(object)->key);
    bool ok = duk_is_object(c, -1) && duk_safe_call(c, op, &access, 1, 1) == DUK_EXEC_SUCCESS &&
              use(c);
    duk_set_top(c, base);
    return ok;
  }
  static bool pageHasMethod(NPObject* object, NPIdentifier id) {
    return onMember(object, id, unsafeGet, [](duk_context* c) { return duk_is_callable(c, -1) != 0; });
  }
  static bool pageHasProperty(NPObject* object, NPIdentifier id) {
    return onMember(object, id, unsafeHas, [](duk_context* c) { return duk_get_boolean(c, -1) != 0; });
  }
  static bool pageGetProperty(NPObject* object, NPIdentifier id, NPVariant* result) {
    return onMember(object, id, unsafeGet, [result](duk_context* c) {
      toVariant(c, -1, result);
      return true;
    });
  }
  static bool pageSetProperty(NPObject* object, NPIdentifier id, const NPVariant* value) {
    duk_context* c = ctx();
    duk_idx_t base = duk_get_top(c);
    std::string name;
    PropertyAccess access = accessFor(id, &name);
    pushStashed(c, "pages", static_cast<PageObject*>(object)->key);
    pushVariant(c, *value);
    bool ok = duk_safe_call(c, unsafePut, &access, 2, 0) == DUK_EXEC_SUCCESS;
    duk_set_top(c, base);
    return ok;
  }
  static bool pageRemoveProperty(NPObject*, NPIdentifier) { return false; }
  static bool pageEnumerate(NPObject* object, NPIdentifier** ids, uint32_t* count) {
    duk_context* c = ctx();
    duk_idx_t base = duk_get_top(c);
    pushStashed(c, "pages", static_cast<PageObject*>(object)->key);
    std::vector<NPIdentifier> found;
    if (duk_is_object(c, -1)) {
      duk_enum(c, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
      while (duk_next(c, -1, 0)) {
        found.push_back(browser().stringIdentifier(duk_safe_to_string(c, -1)));
        duk_pop(c);
      }
    }
    duk_set_top(c, base);
    *count = static_cast<uint32_t>(found.size());
    *ids = static_cast<NPIdentifier*>(browser().browserFuncs()->memalloc(
        static_cast<uint32_t>(sizeof(NPIdentifier) * (found.empty() ? 1 : found.size()))));
    std::copy(found.begin(), found.end(), *ids);
    return true;
  }

  static NPClass sPageClass;
};

NPClass ScriptAccess::sPageClass = {
    NP_CLASS_STRUCT_VERSION, ScriptAccess::pageAllocate, ScriptAccess::pageDeallocate, nullptr,
    ScriptAccess::pageHasMethod, ScriptAccess::pageInvoke, ScriptAccess::pageInvokeDefault,
    ScriptAccess::pageHasProperty, ScriptAccess::pageGetProperty, ScriptAccess::pageSetProperty,
    ScriptAccess::pageRemoveProperty, ScriptAccess::pageEnumerate, nullptr};

namespace {
void fatalError(void*, const char* message) {
  std::fprintf(stderr, "tl_plugin_browser: fatal script engine error: %s\n", message ? message : "");
  std::abort();
}
}  // namespace

NPObject* Browser::pageObjectFor(duk_context* c, int index) {
  duk_idx_t at = duk_normalize_index(c, index);
  if (!duk_is_object(c, at)) return nullptr;
  duk_get_prop_string(c, at, kObjectKey);
  auto* existing = static_cast<NPObject*>(duk_get_pointer(c, -1));
  duk_pop(c);
  if (existing != nullptr && isLive(existing)) return retainObject(existing);
  auto* page = static_cast<PageObject*>(createObject(nullptr, &ScriptAccess::sPageClass));
  page->key = std::to_string(mNextStashId++);
  duk_dup(c, at);
  stash(c, "pages", page->key);
  duk_pop(c);
  duk_push_pointer(c, page);
  duk_put_prop_string(c, at, kObjectKey);
  return page;
}

NPObject* Browser::windowObject() {
  if (mContext == nullptr) return nullptr;
  duk_push_global_object(mContext);
  NPObject* window = pageObjectFor(mContext, -1);
  duk_pop(mContext);
  return window;
}

void Browser::dropProxies(NPP npp) {
  std::vector<NPObject*> drop;
  for (const auto& [object, entry] : mProxies) {
    if (entry.npp == npp) drop.push_back(object);
  }
  for (NPObject* object : drop) {
    ProxyEntry entry = mProxies[object];
    mProxies.erase(object);
    mProxyTargets.erase(entry.target);
    mProxyObjects.erase(entry.proxy);
    if (mContext) unstash(mContext, "proxies", entry.key);
    releaseObject(object);
  }
}

void Browser::dropAllProxies() {
  std::vector<NPP> npps;
  for (const auto& entry : mProxies) npps.push_back(entry.second.npp);
  for (NPP npp : npps) dropProxies(npp);
}

void Browser::reportScriptError(const char* where) {
  if (!mExitRequested) {
    mErr << "tl_plugin_browser: uncaught error in the " << where << ": "
         << duk_safe_to_stacktrace(mContext, -1) << std::endl;
    mScriptFailed = true;
  }
  duk_pop(mContext);
}

bool Browser::setupScript(const std::string& source, const std::string& name) {
  mContext = duk_create_heap(nullptr, nullptr, nullptr, nullptr, fatalError);
  duk_context* c = mContext;
  duk_push_global_stash(c);
  for (const char* table : {"pages", "proxies", "timers"}) {
    duk_push_object(c);
    duk_put_prop_string(c, -2, table);
  }
  duk_push_object(c);
  struct Trap {
    const char* name;
    duk_c_function fn;
    duk_idx_t args;
  } traps[] = {{"get", ScriptAccess::trapGet, 3},
               {"set", ScriptAccess::trapSet, 4},
               {"has", ScriptAccess::trapHas, 2},
               {"ownKeys", ScriptAccess::trapOwnKeys, 1}};
  for (const Trap& trap : traps) {
    duk_push_c_function(c, trap.fn, trap.args);
    duk_put_prop_string(c, -2, trap.name);
  }
  duk_put_prop_string(c, -2, "handler");
  duk_pop(c);

  duk_push_global_object(c);
  duk_dup(c, -1);
  duk_put_prop_string(c, -2, "window");
  duk_push_object(c);
  duk_push_string(c, mOptions.url.c_str());
  duk_put_prop_string(c, -2, "href");
  duk_put_prop_string(c, -2, "location");
  duk_push_object(c);
  duk_push_c_function(c, ScriptAccess::jsLog, DUK_VARARGS);
  duk_put_prop_string(c, -2, "log");
  duk_put_prop_string(c, -2, "console");
  struct Function {
    const char* name;
    duk_c_function fn;
    duk_idx_t args;
  } functions[] = {{"embed", ScriptAccess::jsEmbed, 3},
                   {"remove", ScriptAccess::jsRemove, 1},
                   {"mouse", ScriptAccess::jsMouse, 4},
                   {"setTimeout", ScriptAccess::jsSetTimeout, 2},
                   {"clearTimeout", ScriptAccess::jsClearTimeout, 1},
                   {"exit", ScriptAccess::jsExit, 1}};
  for (const Function& function : functions) {
    duk_push_c_function(c, function.fn, function.args);
    duk_put_prop_string(c, -2, function.name);
  }
  duk_pop(c);

  duk_push_string(c, name.c_str());
  if (duk_pcompile_lstring_filename(c, 0, source.data(), source.size()) != 0) {
    reportScriptError("page");
    return false;
  }
  if (duk_pcall(c, 0) != DUK_EXEC_SUCCESS) {
    reportScriptError("page");
    return !mScriptFailed;
  }
  duk_pop(c);
  return true;
}

void Browser::destroyScript() {
  if (mContext == nullptr) return;
  duk_destroy_heap(mContext);
  mContext = nullptr;
}

}  // namespace tlbrowser
