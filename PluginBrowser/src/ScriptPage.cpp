// The page script's heap: its set-up with the stash tables, the proxy handler and the page's
// globals, the script's run, error reports and the heap's end; the page's proxies dropped with
// their elements, and the page values handed to plug-ins.
#include "ScriptPage.h"

#include "ObjectTable.h"
#include "ScriptBindings.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tlbrowser {

namespace {
// Errors the heap cannot recover from end the process after the message is written to stderr.
void fatalError(void*, const char* message) {
  std::fprintf(stderr, "tl_plugin_browser: fatal script engine error: %s\n", message ? message : "");
  std::abort();
}
}  // namespace

ScriptPage& ScriptPage::of(duk_context* ctx) {
  duk_memory_functions functions;
  duk_get_memory_functions(ctx, &functions);
  // start creates the heap with this page as the allocator's udata, so every native function finds
  // its page from its context; valid only for contexts made by start.
  return *static_cast<ScriptPage*>(functions.udata);
}

void ScriptPage::dropProxies(NPP npp) {
  // objectsOf gives a copy, so entries can be taken inside the loop. Each entry held one
  // reference, released after its stash slot, which kept the proxy alive, is cleared; the stash is
  // touched only while the heap exists.
  for (NPObject* object : mProxies.objectsOf(npp)) {
    ProxyTable::Entry entry = mProxies.take(object);
    if (mContext) unstash(mContext, "proxies", entry.key);
    mServices.objects.release(object);
  }
}

void ScriptPage::dropAllProxies() {
  // An instance listed several times finds nothing left to drop after its first turn.
  for (NPP npp : mProxies.npps()) dropProxies(npp);
}

void ScriptPage::reportScriptError(const char* where) {
  // An error after exit() was requested is neither reported nor counted as a failure; the error
  // value is popped either way.
  if (!mExitRequested) {
    mServices.err << "tl_plugin_browser: uncaught error in the " << where << ": "
                  << duk_safe_to_stacktrace(mContext, -1) << std::endl;
    mScriptFailed = true;
  }
  duk_pop(mContext);
}

void ScriptPage::requestExit(int code) {
  // The first exit code wins; later requests are ignored.
  if (mExitRequested) return;
  mExitRequested = true;
  mExitCode = code;
}

bool ScriptPage::start(const std::string& source, const std::string& name, const std::string& url) {
  // Default allocators, this page as udata for of(), and fatalError for unrecoverable heap errors.
  mContext = duk_create_heap(nullptr, nullptr, nullptr, this, fatalError);
  duk_context* c = mContext;
  duk_push_global_stash(c);
  // The global stash holds three tables: page values handed to plug-ins, the page's proxies and
  // its timers.
  for (const char* table : {"pages", "proxies", "timers"}) {
    duk_push_object(c);
    duk_put_prop_string(c, -2, table);
  }
  // The proxy handler goes to stash.handler; each trap gets duktape's argument count for it, such
  // as get(target, key, receiver) with 3.
  duk_push_object(c);
  struct Trap {
    const char* name;
    duk_c_function fn;
    duk_idx_t args;
  } traps[] = {{"get", ScriptBindings::trapGet, 3},
               {"set", ScriptBindings::trapSet, 4},
               {"has", ScriptBindings::trapHas, 2},
               {"ownKeys", ScriptBindings::trapOwnKeys, 1}};
  for (const Trap& trap : traps) {
    duk_push_c_function(c, trap.fn, trap.args);
    duk_put_prop_string(c, -2, trap.name);
  }
  duk_put_prop_string(c, -2, "handler");
  // Pops the stash, leaving the value stack empty for the globals.
  duk_pop(c);

  duk_push_global_object(c);
  // window is the global object itself, as in a browser page.
  duk_dup(c, -1);
  duk_put_prop_string(c, -2, "window");
  duk_push_object(c);
  duk_push_string(c, url.c_str());
  duk_put_prop_string(c, -2, "href");
  duk_put_prop_string(c, -2, "location");
  duk_push_object(c);
  duk_push_c_function(c, ScriptBindings::jsLog, DUK_VARARGS);
  duk_put_prop_string(c, -2, "log");
  duk_put_prop_string(c, -2, "console");
  struct Function {
    const char* name;
    duk_c_function fn;
    duk_idx_t args;
  } functions[] = {{"load", ScriptBindings::jsLoad, 1},
                   {"embed", ScriptBindings::jsEmbed, 3},
                   {"remove", ScriptBindings::jsRemove, 1},
                   {"mouse", ScriptBindings::jsMouse, 4},
                   {"reattach", ScriptBindings::jsReattach, 1},
                   {"readLine", ScriptBindings::jsReadLine, 0},
                   {"setTimeout", ScriptBindings::jsSetTimeout, 2},
                   {"clearTimeout", ScriptBindings::jsClearTimeout, 1},
                   {"exit", ScriptBindings::jsExit, 1}};
  for (const Function& function : functions) {
    duk_push_c_function(c, function.fn, function.args);
    duk_put_prop_string(c, -2, function.name);
  }
  duk_pop(c);

  // The name sits below the source so that compiling takes it as the script's file name; compile
  // leaves the function, or the error, in its place.
  duk_push_string(c, name.c_str());
  if (duk_pcompile_lstring_filename(c, 0, source.data(), source.size()) != 0) {
    reportScriptError("page");
    return false;
  }
  if (duk_pcall(c, 0) != DUK_EXEC_SUCCESS) {
    reportScriptError("page");
    // An error thrown after exit() was requested leaves mScriptFailed unset, so the page still
    // counts as run.
    return !mScriptFailed;
  }
  // Pops the script's result.
  duk_pop(c);
  return true;
}

void ScriptPage::end() {
  // Does nothing before start or when called a second time.
  if (mContext == nullptr) return;
  duk_destroy_heap(mContext);
  mContext = nullptr;
}

NPObject* ScriptPage::pageObjectFor(duk_context* c, int index) {
  duk_idx_t at = duk_normalize_index(c, index);
  // Only objects can become page objects; any other value gives null.
  if (!duk_is_object(c, at)) return nullptr;
  duk_get_prop_string(c, at, kObjectKey);
  auto* existing = static_cast<NPObject*>(duk_get_pointer(c, -1));
  duk_pop(c);
  ObjectTable& objects = mServices.objects;
  // A page value that already has a live page object gets that same object with one more
  // reference, so a plug-in sees one identity per value; a freed one is replaced.
  if (existing != nullptr && objects.isLive(existing)) return objects.retain(existing);
  // Made for no instance, as the page's own objects are.
  auto* page = static_cast<PageObject*>(objects.create(nullptr, &ScriptBindings::sPageClass));
  page->page = this;
  page->key = nextStashKey();
  duk_dup(c, at);
  // The stash keeps the value alive for as long as a plug-in holds its object.
  stash(c, "pages", page->key);
  duk_pop(c);
  duk_push_pointer(c, page);
  // The hidden property links the value back to its object for the next call.
  duk_put_prop_string(c, at, kObjectKey);
  return page;
}

NPObject* ScriptPage::windowObject() {
  // Without a heap there is no window object.
  if (mContext == nullptr) return nullptr;
  duk_push_global_object(mContext);
  NPObject* window = pageObjectFor(mContext, -1);
  duk_pop(mContext);
  return window;
}

}  // namespace tlbrowser
