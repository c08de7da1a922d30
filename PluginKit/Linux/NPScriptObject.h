#pragma once

#include "JSAPIAuto.h"
#include "NPApi.h"

#include <memory>

namespace FB {

class NPAPIBrowserHost;

// The NPObject through which the page reaches a scripting object. The browser owns it by
// reference count; it holds the scripting object until the browser invalidates or frees it.
// Every call arrives on the main thread; a call after invalidation fails.
struct NPScriptObject : NPObject {
  // A new object with one reference, owned by the caller.
  static NPScriptObject* create(NPP npp, const std::shared_ptr<NPAPIBrowserHost>& host,
                                const JSAPIPtr& api);
  static NPClass sClass;

  JSAPIPtr api;
  std::weak_ptr<NPAPIBrowserHost> host;
};

}  // namespace FB
