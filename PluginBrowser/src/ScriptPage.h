#pragma once

#include "NPApi.h"
#include "ProxyTable.h"

#include <cstdint>
#include <ostream>
#include <string>

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace tlbrowser {

class IdentifierTable;
class MainLoop;
class ObjectTable;
class PageHost;

// What the page's script side works with. All of it belongs to the browser and outlives the page.
struct PageServices {
  PageHost& host;                // the elements behind embed, remove, mouse and reattach
  ObjectTable& objects;          // npruntime accounting and the plug-ins' exceptions
  IdentifierTable& identifiers;
  const NPNetscapeFuncs& funcs;  // how the page calls plug-in objects, as a plug-in would
  MainLoop& loop;                // setTimeout and clearTimeout
  std::ostream& out;             // console.log
  std::ostream& err;             // uncaught errors
};

// The page of one run: its script's heap (duktape) with the page's globals, the proxies of the
// plug-in objects it holds, the page values handed to plug-ins, and how the page ended (exit()
// or an uncaught error). The script side (ScriptBindings) finds the page of a heap with of().
// Main thread.
class ScriptPage {
 public:
  explicit ScriptPage(const PageServices& services) : mServices(services) {}
  ~ScriptPage() { end(); }
  ScriptPage(const ScriptPage&) = delete;
  ScriptPage& operator=(const ScriptPage&) = delete;

  // Makes the heap with window.location.href = `url` and runs the script `source` (`name` in its
  // errors); false when the page failed or already called exit() (then the loop need not run).
  bool start(const std::string& source, const std::string& name, const std::string& url);
  // Destroys the heap; the page's values stay unreachable from then on.
  void end();
  // The page of the heap that `ctx` belongs to.
  static ScriptPage& of(duk_context* ctx);

  duk_context* context() { return mContext; }
  const PageServices& services() const { return mServices; }
  ProxyTable& proxies() { return mProxies; }
  // A key under which a value is kept in one of the stash's tables, new on every call.
  std::string nextStashKey() { return std::to_string(mNextStashId++); }

  // The NPObject standing for the JS value at `index` (new reference for the caller).
  NPObject* pageObjectFor(duk_context* ctx, int index);
  // The page's window (the global object), a new reference for the caller; null without a heap.
  NPObject* windowObject();
  // Drops the page's proxies of the objects of `npp` (and their references with them).
  void dropProxies(NPP npp);
  void dropAllProxies();

  // Reports the error on the stack top (and pops it); the page has failed unless it was exiting.
  void reportScriptError(const char* where);
  void requestExit(int code);
  bool exiting() const { return mExitRequested; }
  bool failed() const { return mScriptFailed; }
  // exit() was called or the page failed: the loop stops.
  bool stopped() const { return mExitRequested || mScriptFailed; }
  int exitCode() const { return mExitCode; }

 private:
  const PageServices mServices;
  duk_context* mContext = nullptr;
  ProxyTable mProxies;
  uint32_t mNextStashId = 1;
  bool mExitRequested = false;
  int mExitCode = 0;
  bool mScriptFailed = false;
};

}  // namespace tlbrowser
