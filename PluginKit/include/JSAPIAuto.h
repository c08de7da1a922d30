#pragma once

#include "FBVariant.h"
#include "MethodBinding.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace FB {

class BrowserHost;

// The automatic scripting object: methods, properties (read-only or read-write) and events
// registered by name, which the kit exposes to the page as one JavaScript object.
//
// The kit adds its own members for events: attachEvent(fullName, fn) / detachEvent(fullName, fn)
// and addEventListener(name, fn) / removeEventListener(name, fn), where name is the full name
// without its first "on" ("oncallStatus" reaches attachEvent("oncallStatus", fn) and
// addEventListener("callStatus", fn)).
//
// Threads: every member call, registration and event delivery runs on the browser's main thread;
// fireEvent() may be called from any thread. Once invalidate() ran (the instance is gone), fired
// events are dropped and the page's handlers are released.
//
// Always owned by a shared_ptr (events keep a weak reference to it while they are queued).
class JSAPIAuto : public std::enable_shared_from_this<JSAPIAuto> {
 public:
  JSAPIAuto();
  virtual ~JSAPIAuto();

  JSAPIAuto(const JSAPIAuto&) = delete;
  JSAPIAuto& operator=(const JSAPIAuto&) = delete;

  // Queues the event to the browser's main thread, where every handler the page added for
  // `fullName` is called with `args` in order. A handler that throws is reported on the page's
  // console ("Error calling javascript function, ") and the others still run. `args` is taken
  // over, not copied: an update's pictures are large text.
  void fireEvent(const std::string& fullName, VariantList args);
  // The same, and then `delivered` gets `args` back on the main thread once nothing reads them
  // any more: after every handler returned (the page copied what it keeps), or when the event was
  // dropped there. So the caller may reuse what they hold. Not called when the queued event is
  // discarded unrun (the instance's end).
  void fireEvent(const std::string& fullName, VariantList args, std::function<void(VariantList)> delivered);

  // The kit's per-object shutdown; empty here.
  virtual void shutdown() {}

  // --- used by the kit's browser binding (main thread) ---
  bool hasMethod(const std::string& name) const;
  bool hasProperty(const std::string& name) const;
  // These throw script_error with the text the page sees.
  variant invoke(const std::string& name, const VariantList& args);
  variant getProperty(const std::string& name);
  void setProperty(const std::string& name, const variant& value);
  std::vector<std::string> getMemberNames() const;
  // The browser the events go through; set by the kit before the page can reach the object.
  void setHost(const std::shared_ptr<BrowserHost>& host);
  // Drops queued and later events and releases the page's handlers; idempotent.
  void invalidate();
  bool isValid() const;

 protected:
  // Registration, normally from the constructor of the derived object.
  void registerMethod(const std::string& name, CallMethodFunctor method);
  void registerProperty(const std::string& name, GetPropFunctor getter,
                        SetPropFunctor setter = SetPropFunctor());

 private:
  struct Property {
    GetPropFunctor getter;
    SetPropFunctor setter;  // empty: read-only
  };
  void deliverEvent(const std::string& fullName, const VariantList& args);
  void addHandler(const std::string& fullName, const variant& handler);
  void removeHandler(const std::string& fullName, const variant& handler);

  std::map<std::string, CallMethodFunctor> mMethods;  // main thread
  std::map<std::string, Property> mProperties;        // main thread
  // Handlers per full event name, in the order added; main thread.
  std::map<std::string, std::vector<variant>> mHandlers;

  mutable std::mutex mMutex;
  std::weak_ptr<BrowserHost> mHost;  // guarded by mMutex
  bool mValid = true;                // guarded by mMutex
};

using JSAPIPtr = std::shared_ptr<JSAPIAuto>;

}  // namespace FB
