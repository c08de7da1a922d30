// The page script's stash and the conversions between duktape values and npruntime variants,
// including the page's proxies of plug-in objects and calls into the plug-ins.
#include "ScriptBindings.h"

#include "IdentifierTable.h"
#include "ObjectTable.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace tlbrowser {

// snprintf truncates to kErrorMax bytes, terminating NUL included.
void setError(char* error, const std::string& text) {
  std::snprintf(error, kErrorMax, "%s", text.c_str());
}

// Pushes stash[table][key], which is undefined for an unknown key. The stack grows by exactly one
// value.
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

// Deleting a key that is not there changes nothing.
void unstash(duk_context* ctx, const char* table, const std::string& key) {
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, table);
  duk_del_prop_string(ctx, -1, key.c_str());
  duk_pop_2(ctx);
}

// [object] -> [member]. Getters run here, inside the caller's safe call.
duk_ret_t unsafeGet(duk_context* ctx, void* udata) {
  auto* access = static_cast<PropertyAccess*>(udata);
  if (access->isIndex) {
    duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(access->index));
  } else {
    duk_get_prop_string(ctx, -1, access->name);
  }
  return 1;
}

// Pops the value and returns nothing.
duk_ret_t unsafePut(duk_context* ctx, void* udata) {  // [obj value]
  auto* access = static_cast<PropertyAccess*>(udata);
  if (access->isIndex) {
    duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(access->index));
  } else {
    duk_put_prop_string(ctx, -2, access->name);
  }
  return 0;
}

// Has the `in` operator's meaning, so prototype members count.
duk_ret_t unsafeHas(duk_context* ctx, void* udata) {
  auto* access = static_cast<PropertyAccess*>(udata);
  bool has = access->isIndex ? duk_has_prop_index(ctx, -1, static_cast<duk_uarridx_t>(access->index))
                             : duk_has_prop_string(ctx, -1, access->name);
  duk_push_boolean(ctx, has);
  return 1;
}


// For a string identifier, the text is copied into `nameStorage` and `name` points at it. That
// pointer stays valid only while `nameStorage` lives unchanged. An integer identifier gives an
// index access.
PropertyAccess ScriptBindings::accessFor(const IdentifierTable& identifiers, NPIdentifier id,
                                         std::string* nameStorage) {
  if (identifiers.isString(id)) {
    *nameStorage = identifiers.text(id);
    return PropertyAccess{false, 0, nameStorage->c_str()};
  }
  return PropertyAccess{true, identifiers.intValue(id), nullptr};
}

// A page object comes back as the very value it stands for. Any other plug-in object gets a proxy,
// with a reference taken for the proxy table.
void ScriptBindings::pushVariant(duk_context* c, const NPVariant& v) {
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
        pushProxy(c, v.value.objectValue, false);
      }
      break;
  }
}

// `out` always gets a type. Undefined and other unhandled types, such as buffers and pointers,
// become Void. Strings and objects put a reference or an allocation in `out`, which its holder
// releases.
void ScriptBindings::toVariant(duk_context* c, duk_idx_t index, NPVariant* out) {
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
      // The length plus one makes room for the NUL. The copy is made with memalloc, so
      // releasevariantvalue can free it.
      char* copy = static_cast<char*>(
          ScriptPage::of(c).services().funcs.memalloc(static_cast<uint32_t>(length + 1)));
      std::memcpy(copy, text, length);
      copy[length] = '\0';
      out->type = NPVariantType_String;
      out->value.stringValue.UTF8Characters = copy;
      out->value.stringValue.UTF8Length = static_cast<uint32_t>(length);
      return;
    }
    case DUK_TYPE_LIGHTFUNC:
      // The lightfunc is replaced in place by a full function object, which has a heap pointer the
      // tables can key on.
      duk_to_object(c, index);
      [[fallthrough]];
    case DUK_TYPE_OBJECT: {
      ScriptPage& page = ScriptPage::of(c);
      // A proxy turns back into its own plug-in object with a new reference. Any other object gets
      // a page object. When pageObjectFor gives null, `out` stays Void.
      NPObject* proxied = page.proxies().objectOfProxy(duk_get_heapptr(c, index));
      NPObject* object = proxied != nullptr ? page.services().objects.retain(proxied)
                                            : page.pageObjectFor(c, index);
      if (object != nullptr) {
        out->type = NPVariantType_Object;
        out->value.objectValue = object;
      }
      return;
    }
    default: return;
  }
}

// Keeps one proxy per plug-in object. With `adopt`, the caller hands over its reference: a second
// one is released when a proxy already exists. Without `adopt`, a new proxy takes its own
// reference, so the table holds exactly one.
void ScriptBindings::pushProxy(duk_context* c, NPObject* object, bool adopt) {
  ScriptPage& page = ScriptPage::of(c);
  ObjectTable& objects = page.services().objects;
  if (const ProxyTable::Entry* entry = page.proxies().find(object)) {
    pushStashed(c, "proxies", entry->key);
    if (adopt) objects.release(object);
    return;
  }
  if (!adopt) objects.retain(object);
  NPP npp = objects.ownerOf(object);
  // The bare target is what the traps receive at index 0. Its heap pointer maps it back to the
  // object.
  duk_push_bare_object(c);
  void* target = duk_get_heapptr(c, -1);
  duk_push_global_stash(c);
  duk_get_prop_string(c, -1, "handler");
  duk_remove(c, -2);
  // Pops the target and the stash's "handler" and pushes the proxy. The stash entry keeps the
  // proxy alive.
  duk_push_proxy(c, 0);
  std::string key = page.nextStashKey();
  stash(c, "proxies", key);
  page.proxies().add(object, ProxyTable::Entry{npp, key, duk_get_heapptr(c, -1), target});
}

NPObject* ScriptBindings::objectOfTarget(duk_context* c, duk_idx_t index) {
  return ScriptPage::of(c).proxies().objectOfTarget(duk_get_heapptr(c, index));
}

// Arguments run from `first` to the top, so first 0 and top 3 give three. A null method calls the
// object itself. A plug-in exception takes precedence over the call's own result.
bool ScriptBindings::callPlugin(duk_context* c, NPObject* object, NPIdentifier method,
                                duk_idx_t first, char* error) {
  ScriptPage& page = ScriptPage::of(c);
  ObjectTable& objects = page.services().objects;
  const NPNetscapeFuncs* f = &page.services().funcs;
  duk_idx_t top = duk_get_top(c);
  std::vector<NPVariant> args(static_cast<size_t>(top > first ? top - first : 0));
  for (size_t i = 0; i < args.size(); ++i) toVariant(c, first + static_cast<duk_idx_t>(i), &args[i]);
  NPVariant result;
  result.type = NPVariantType_Void;
  std::string ignored;
  objects.takeException(&ignored);
  NPP npp = page.proxies().nppOf(object);
  bool ok = method ? f->invoke(npp, object, method, args.data(), static_cast<uint32_t>(args.size()), &result)
                   : f->invokeDefault(npp, object, args.data(), static_cast<uint32_t>(args.size()), &result);
  // The converted arguments are released whatever the outcome.
  for (NPVariant& arg : args) f->releasevariantvalue(&arg);
  std::string exception;
  if (objects.takeException(&exception)) {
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

}  // namespace tlbrowser
