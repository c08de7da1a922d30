#pragma once

// The page script's glue between duktape values and npruntime objects, shared by the files that
// make up the page: ScriptValues.cpp (stash and conversions), ScriptProxyTraps.cpp (the page's
// proxies of plug-in objects), ScriptPageFunctions.cpp (the page's global functions),
// ScriptPageObjects.cpp (page values handed to plug-ins) and ScriptPage.cpp (the heap's set-up).
// Main thread only, like the rest of the page. The glue reaches the browser only through the
// page's services (ScriptPage.h).
//
// duktape reports script errors with longjmp, which skips C++ destructors; so every native
// function does its C++ work in a helper whose locals are gone before an error is thrown, and
// every property access on page values goes through duk_safe_call.
#include "ScriptPage.h"

#include <duktape.h>

#include <cstddef>
#include <string>

namespace tlbrowser {

// One error text of a native function; longer texts are cut (it lives on the stack of a function
// that may longjmp, so it cannot be a std::string).
constexpr size_t kErrorMax = 1024;
const char* const kObjectKey = DUK_HIDDEN_SYMBOL("npobject");
const char* const kNameKey = DUK_HIDDEN_SYMBOL("npname");

// An NPObject that stands for a value of `page` kept in its stash under `key`.
struct PageObject : NPObject {
  ScriptPage* page = nullptr;
  std::string key;
};

void setError(char* error, const std::string& text);
void pushStashed(duk_context* ctx, const char* table, const std::string& key);
// Stack: [... value] -> [... value] and stash[table][key] = value.
void stash(duk_context* ctx, const char* table, const std::string& key);
void unstash(duk_context* ctx, const char* table, const std::string& key);

// Property access that cannot longjmp past the caller: stack [... obj (key) (value)].
struct PropertyAccess {
  bool isIndex;
  int32_t index;
  const char* name;
};
duk_ret_t unsafeGet(duk_context* ctx, void* udata);
duk_ret_t unsafePut(duk_context* ctx, void* udata);  // [obj value]
duk_ret_t unsafeHas(duk_context* ctx, void* udata);

// Defines the duktape entry point `name`, which runs `impl` and throws the error it set.
#define TL_SCRIPT_NATIVE(name, impl)               \
  duk_ret_t ScriptBindings::name(duk_context* c) { \
    char error[kErrorMax];                         \
    error[0] = '\0';                               \
    int pushed = impl(c, error);                   \
    if (error[0] != '\0') {                        \
      return duk_generic_error(c, "%s", error);    \
    }                                              \
    return pushed;                                 \
  }

// The duktape functions of the page and the class of its values handed to plug-ins, over the
// ScriptPage of their heap (or of their object).
struct ScriptBindings {
  static PropertyAccess accessFor(const IdentifierTable& identifiers, NPIdentifier id,
                                  std::string* nameStorage);

  // --- conversions ---
  static void pushVariant(duk_context* c, const NPVariant& v);
  // The value at `index` as an NPVariant owned by the receiver.
  static void toVariant(duk_context* c, duk_idx_t index, NPVariant* out);
  // Pushes the page's proxy of a plug-in object; `adopt` hands over the caller's reference.
  static void pushProxy(duk_context* c, NPObject* object, bool adopt);
  static NPObject* objectOfTarget(duk_context* c, duk_idx_t index);
  // Calls into the plug-in with the JS arguments from `first` on; pushes the result.
  static bool callPlugin(duk_context* c, NPObject* object, NPIdentifier method, duk_idx_t first,
                         char* error);

  // --- proxy traps: (target, key, ...) ---
  static bool liveObject(duk_context* c, NPObject** object, char* error);
  static void pushFalse(duk_context* c) { duk_push_false(c); }
  static bool isPlainKey(duk_context* c, duk_idx_t index);
  // The trap's plug-in object for a plain key. For a symbol key it pushes `answer` and gives
  // null; for a gone object it sets `error` and gives null.
  static NPObject* trapTarget(duk_context* c, char* error, void (*answer)(duk_context*));
  static int get(duk_context* c, char* error);
  static int set(duk_context* c, char* error);
  static int has(duk_context* c, char* error);
  static int ownKeys(duk_context* c, char* error);
  static int method(duk_context* c, char* error);
  // duktape entry points: each runs its helper above and throws the error it set.
  static duk_ret_t trapGet(duk_context* c);
  static duk_ret_t trapSet(duk_context* c);
  static duk_ret_t trapHas(duk_context* c);
  static duk_ret_t trapOwnKeys(duk_context* c);
  static duk_ret_t methodCall(duk_context* c);

  // --- page functions ---
  static int loadImpl(duk_context* c, char* error);
  static int embedImpl(duk_context* c, char* error);
  // The plug-in object whose proxy is at `index`; null for any other value.
  static NPObject* elementArg(duk_context* c, duk_idx_t index);
  static int removeImpl(duk_context* c, char* error);
  static int mouseImpl(duk_context* c, char* error);
  static int reattachImpl(duk_context* c, char* error);
  static int logImpl(duk_context* c, char*);
  static int readLineImpl(duk_context* c, char*);
  static int setTimeoutImpl(duk_context* c, char* error);
  static void runTimer(ScriptPage* page, uint32_t id);
  static int clearTimeoutImpl(duk_context* c, char*);
  static int exitImpl(duk_context* c, char* error);
  // duktape entry points: each runs its helper above and throws the error it set.
  static duk_ret_t jsLoad(duk_context* c);
  static duk_ret_t jsEmbed(duk_context* c);
  static duk_ret_t jsRemove(duk_context* c);
  static duk_ret_t jsMouse(duk_context* c);
  static duk_ret_t jsReattach(duk_context* c);
  static duk_ret_t jsLog(duk_context* c);
  static duk_ret_t jsReadLine(duk_context* c);
  static duk_ret_t jsSetTimeout(duk_context* c);
  static duk_ret_t jsClearTimeout(duk_context* c);
  static duk_ret_t jsExit(duk_context* c);

  // --- the page objects' class (called by plug-ins) ---
  static NPObject* pageAllocate(NPP, NPClass*) { return new PageObject(); }
  static void pageDeallocate(NPObject* object);
  // Calls the stashed value (or its member `id`); pushes nothing, fills `result`.
  static bool pageCall(NPObject* object, NPIdentifier id, const NPVariant* args, uint32_t count,
                       NPVariant* result);
  static bool pageInvoke(NPObject* o, NPIdentifier id, const NPVariant* a, uint32_t n, NPVariant* r);
  static bool pageInvokeDefault(NPObject* o, const NPVariant* a, uint32_t n, NPVariant* r);
  // Runs `op` on the page value of `object` with the member `id` and hands the stack top to
  // `use` (only when `op` succeeded); the stack is left as it was.
  template <class Use>
  static bool onMember(NPObject* object, NPIdentifier id, duk_safe_call_function op, Use&& use);
  static bool pageHasMethod(NPObject* object, NPIdentifier id);
  static bool pageHasProperty(NPObject* object, NPIdentifier id);
  static bool pageGetProperty(NPObject* object, NPIdentifier id, NPVariant* result);
  static bool pageSetProperty(NPObject* object, NPIdentifier id, const NPVariant* value);
  static bool pageRemoveProperty(NPObject*, NPIdentifier) { return false; }
  static bool pageEnumerate(NPObject* object, NPIdentifier** ids, uint32_t* count);
  static NPClass sPageClass;
};

}  // namespace tlbrowser
