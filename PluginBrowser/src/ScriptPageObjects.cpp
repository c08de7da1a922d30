// Page values handed to plug-ins: an NPClass whose objects stand for values kept in the page's
// stash (ScriptPage::pageObjectFor makes them).
#include "ScriptBindings.h"

#include "IdentifierTable.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tlbrowser {

// Clears the kObjectKey property from the stashed page value and removes the value's "pages" entry
// before freeing the object. Both steps are skipped when the object has no page, the page has no
// heap, or the key is empty, so only the C++ object is deleted then.
void ScriptBindings::pageDeallocate(NPObject* object) {
  auto* page = static_cast<PageObject*>(object);
  duk_context* c = page->page != nullptr ? page->page->context() : nullptr;
  if (c != nullptr && !page->key.empty()) {
    pushStashed(c, "pages", page->key);
    if (duk_is_object(c, -1)) duk_del_prop_string(c, -1, kObjectKey);
    duk_pop(c);
    unstash(c, "pages", page->key);
  }
  delete page;
}

// With an identifier, the member is read in a safe call, because a getter may throw, and called
// with the page value as `this`. Without one, the value itself is called with undefined as `this`.
// Every path restores the stack to `base`.
bool ScriptBindings::pageCall(NPObject* object, NPIdentifier id, const NPVariant* args,
                              uint32_t count, NPVariant* result) {
  auto* page = static_cast<PageObject*>(object);
  ScriptPage& owner = *page->page;
  duk_context* c = owner.context();
  duk_idx_t base = duk_get_top(c);
  pushStashed(c, "pages", page->key);  // [this]
  if (id != nullptr) {
    std::string name;
    PropertyAccess access = accessFor(owner.services().identifiers, id, &name);
    // unsafeGet consumes one argument and replaces it with the member, so the copy leaves [this
    // member] on the stack.
    duk_dup(c, -1);
    if (duk_safe_call(c, unsafeGet, &access, 1, 1) != DUK_EXEC_SUCCESS || !duk_is_callable(c, -1)) {
      duk_set_top(c, base);
      return false;
    }
    // duk_pcall_method needs the function below its `this`, and the arguments above both.
    duk_swap(c, -1, -2);  // [fn this]
  } else {
    if (!duk_is_callable(c, -1)) {
      duk_set_top(c, base);
      return false;
    }
    duk_push_undefined(c);  // [fn undefined]
  }
  // A page object passed back as an argument turns into its original stashed value, not a second
  // wrapper.
  for (uint32_t i = 0; i < count; ++i) pushVariant(c, args[i]);
  bool ok = duk_pcall_method(c, static_cast<duk_idx_t>(count)) == DUK_EXEC_SUCCESS;
  if (ok) {
    // Whatever toVariant allocates or retains belongs to the caller, who frees it with
    // releasevariantvalue.
    if (result) toVariant(c, -1, result);
  } else if (!owner.exiting()) {
    // The page's error stays the page's; the plug-in only learns that the call failed.
    owner.services().err << "tl_plugin_browser: a page function threw: "
                         << duk_safe_to_stacktrace(c, -1) << std::endl;
  }
  duk_set_top(c, base);
  return ok;
}

// A null identifier would make pageCall call the value itself, so invoke with no name fails here
// instead.
bool ScriptBindings::pageInvoke(NPObject* o, NPIdentifier id, const NPVariant* a, uint32_t n, NPVariant* r) {
  return id != nullptr && pageCall(o, id, a, n, r);
}

// Calls the page value itself, with undefined as `this`.
bool ScriptBindings::pageInvokeDefault(NPObject* o, const NPVariant* a, uint32_t n, NPVariant* r) {
  return pageCall(o, nullptr, a, n, r);
}

// Runs `op` in a safe call on the stashed value and then `use` on its single result. It fails when
// the value is not an object, when `op` threw (a getter or a proxy trap of the page), or when
// `use` says no.
template <class Use>
bool ScriptBindings::onMember(NPObject* object, NPIdentifier id, duk_safe_call_function op, Use&& use) {
  auto* page = static_cast<PageObject*>(object);
  duk_context* c = page->page->context();
  duk_idx_t base = duk_get_top(c);
  std::string name;
  // `access.name` points into `name`, so `name` must outlive the safe call below.
  PropertyAccess access = accessFor(page->page->services().identifiers, id, &name);
  pushStashed(c, "pages", page->key);
  bool ok = duk_is_object(c, -1) && duk_safe_call(c, op, &access, 1, 1) == DUK_EXEC_SUCCESS &&
            use(c);
  duk_set_top(c, base);
  return ok;
}

bool ScriptBindings::pageHasMethod(NPObject* object, NPIdentifier id) {
  // A member counts as a method when its value is callable. Reading it runs any getter.
  return onMember(object, id, unsafeGet, [](duk_context* c) { return duk_is_callable(c, -1) != 0; });
}

bool ScriptBindings::pageHasProperty(NPObject* object, NPIdentifier id) {
  // unsafeHas answers as the `in` operator does, so inherited members count too.
  return onMember(object, id, unsafeHas, [](duk_context* c) { return duk_get_boolean(c, -1) != 0; });
}

bool ScriptBindings::pageGetProperty(NPObject* object, NPIdentifier id, NPVariant* result) {
  // `result` is written only when the read succeeded, and the caller then owns it.
  return onMember(object, id, unsafeGet, [result](duk_context* c) {
    toVariant(c, -1, result);
    return true;
  });
}

// Unlike the other members, this does not check that the stashed value is an object. A setter that
// throws, or a put that duktape rejects, gives false.
bool ScriptBindings::pageSetProperty(NPObject* object, NPIdentifier id, const NPVariant* value) {
  auto* page = static_cast<PageObject*>(object);
  duk_context* c = page->page->context();
  duk_idx_t base = duk_get_top(c);
  std::string name;
  PropertyAccess access = accessFor(page->page->services().identifiers, id, &name);
  pushStashed(c, "pages", page->key);
  pushVariant(c, *value);
  // The safe call consumes [value object] and leaves nothing on the stack.
  bool ok = duk_safe_call(c, unsafePut, &access, 2, 0) == DUK_EXEC_SUCCESS;
  duk_set_top(c, base);
  return ok;
}

// Lists only own enumerable keys, each as a string identifier, so array indices come out as text
// too. The list is allocated with memalloc, and freeing it falls to the caller.
bool ScriptBindings::pageEnumerate(NPObject* object, NPIdentifier** ids, uint32_t* count) {
  auto* page = static_cast<PageObject*>(object);
  const PageServices& services = page->page->services();
  duk_context* c = page->page->context();
  duk_idx_t base = duk_get_top(c);
  pushStashed(c, "pages", page->key);
  std::vector<NPIdentifier> found;
  if (duk_is_object(c, -1)) {
    duk_enum(c, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
    while (duk_next(c, -1, 0)) {
      // duk_next with 0 pushes only the key.
      found.push_back(services.identifiers.forString(duk_safe_to_string(c, -1)));
      duk_pop(c);
    }
  }
  duk_set_top(c, base);
  *count = static_cast<uint32_t>(found.size());
  *ids = static_cast<NPIdentifier*>(services.funcs.memalloc(
      static_cast<uint32_t>(sizeof(NPIdentifier) * (found.empty() ? 1 : found.size()))));
  std::copy(found.begin(), found.end(), *ids);
  return true;
}

// Fields follow the NPClass order: no invalidate and no construct.
NPClass ScriptBindings::sPageClass = {
    NP_CLASS_STRUCT_VERSION, ScriptBindings::pageAllocate, ScriptBindings::pageDeallocate, nullptr,
    ScriptBindings::pageHasMethod, ScriptBindings::pageInvoke, ScriptBindings::pageInvokeDefault,
    ScriptBindings::pageHasProperty, ScriptBindings::pageGetProperty, ScriptBindings::pageSetProperty,
    ScriptBindings::pageRemoveProperty, ScriptBindings::pageEnumerate, nullptr};

}  // namespace tlbrowser
