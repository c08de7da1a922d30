#pragma once

#include "NPApi.h"

#include <map>
#include <string>
#include <vector>

namespace tlbrowser {

// The page's proxies of plug-in objects: for each plug-in object the page holds, the instance it
// belongs to, the stash key that keeps its proxy alive and the duktape heap pointers of the proxy
// and of the proxy's target. Each entry stands for one browser reference to the object, which
// whoever takes the entry out releases. Main thread.
class ProxyTable {
 public:
  struct Entry {
    NPP npp;
    std::string key;
    void* proxy;
    void* target;
  };

  // Null when the page holds no proxy of `object`.
  const Entry* find(NPObject* object) const;
  void add(NPObject* object, const Entry& entry);
  // The object behind a proxy, or behind a proxy's target; null for any other heap pointer.
  NPObject* objectOfProxy(void* proxy) const;
  NPObject* objectOfTarget(void* target) const;
  // The instance of the object's proxy; null without one.
  NPP nppOf(NPObject* object) const;

  // The objects of `npp`'s proxies, and one entry taken out of the table.
  std::vector<NPObject*> objectsOf(NPP npp) const;
  Entry take(NPObject* object);
  // The instance of every entry (one per entry).
  std::vector<NPP> npps() const;

 private:
  std::map<NPObject*, Entry> mEntries;
  std::map<void*, NPObject*> mTargets;  // target heap pointer -> object
  std::map<void*, NPObject*> mProxies;  // proxy heap pointer -> object
};

}  // namespace tlbrowser
