// The page script's heap: its set-up with the stash tables, the proxy handler and the page's
// globals, the script's run, error reports and the heap's end; the page's proxies dropped with
// their elements.
#include "ScriptAccess.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tlbrowser {

namespace {
void fatalError(void*, const char* message) {
  std::fprintf(stderr, "tl_plugin_browser: fatal script engine error: %s\n", message ? message : "");
  std::abort();
}
}  // namespace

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
                   {"reattach", ScriptAccess::jsReattach, 1},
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
