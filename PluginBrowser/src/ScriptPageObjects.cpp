// Page values handed to plug-ins: an NPClass whose objects stand for values kept in the page's
// stash, and the browser's way to make them.
#include "ScriptAccess.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tlbrowser {

void ScriptAccess::pageDeallocate(NPObject* object) {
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

bool ScriptAccess::pageCall(NPObject* object, NPIdentifier id, const NPVariant* args,
                            uint32_t count, NPVariant* result) {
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

bool ScriptAccess::pageInvoke(NPObject* o, NPIdentifier id, const NPVariant* a, uint32_t n, NPVariant* r) {
  return id != nullptr && pageCall(o, id, a, n, r);
}

bool ScriptAccess::pageInvokeDefault(NPObject* o, const NPVariant* a, uint32_t n, NPVariant* r) {
  return pageCall(o, nullptr, a, n, r);
}

template <class Use>
bool ScriptAccess::onMember(NPObject* object, NPIdentifier id, duk_safe_call_function op, Use&& use) {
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

bool ScriptAccess::pageHasMethod(NPObject* object, NPIdentifier id) {
  return onMember(object, id, unsafeGet, [](duk_context* c) { return duk_is_callable(c, -1) != 0; });
}

bool ScriptAccess::pageHasProperty(NPObject* object, NPIdentifier id) {
  return onMember(object, id, unsafeHas, [](duk_context* c) { return duk_get_boolean(c, -1) != 0; });
}

bool ScriptAccess::pageGetProperty(NPObject* object, NPIdentifier id, NPVariant* result) {
  return onMember(object, id, unsafeGet, [result](duk_context* c) {
    toVariant(c, -1, result);
    return true;
  });
}

bool ScriptAccess::pageSetProperty(NPObject* object, NPIdentifier id, const NPVariant* value) {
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

bool ScriptAccess::pageEnumerate(NPObject* object, NPIdentifier** ids, uint32_t* count) {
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

NPClass ScriptAccess::sPageClass = {
    NP_CLASS_STRUCT_VERSION, ScriptAccess::pageAllocate, ScriptAccess::pageDeallocate, nullptr,
    ScriptAccess::pageHasMethod, ScriptAccess::pageInvoke, ScriptAccess::pageInvokeDefault,
    ScriptAccess::pageHasProperty, ScriptAccess::pageGetProperty, ScriptAccess::pageSetProperty,
    ScriptAccess::pageRemoveProperty, ScriptAccess::pageEnumerate, nullptr};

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

}  // namespace tlbrowser
