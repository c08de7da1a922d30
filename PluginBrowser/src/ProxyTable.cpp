/*
 * Keeps three maps in step: entries by plug-in object, and the proxy and target heap pointers back
 * to that object. add and take change all three together, so a lookup by either pointer finds only
 * objects whose entry is still in the table.
 */
#include "ProxyTable.h"

namespace tlbrowser {

namespace {
NPObject* lookUp(const std::map<void*, NPObject*>& table, void* pointer) {
  auto it = table.find(pointer);
  return it == table.end() ? nullptr : it->second;
}
}  // namespace

const ProxyTable::Entry* ProxyTable::find(NPObject* object) const {
  auto it = mEntries.find(object);
  return it == mEntries.end() ? nullptr : &it->second;
}

void ProxyTable::add(NPObject* object, const Entry& entry) {
  mEntries[object] = entry;
  mTargets[entry.target] = object;
  mProxies[entry.proxy] = object;
}

NPObject* ProxyTable::objectOfProxy(void* proxy) const { return lookUp(mProxies, proxy); }

NPObject* ProxyTable::objectOfTarget(void* target) const { return lookUp(mTargets, target); }

NPP ProxyTable::nppOf(NPObject* object) const {
  const Entry* entry = find(object);
  return entry == nullptr ? nullptr : entry->npp;
}

// The objects are copied out, so the caller may take their entries while walking the list.
std::vector<NPObject*> ProxyTable::objectsOf(NPP npp) const {
  std::vector<NPObject*> objects;
  for (const auto& [object, entry] : mEntries) {
    if (entry.npp == npp) objects.push_back(object);
  }
  return objects;
}

ProxyTable::Entry ProxyTable::take(NPObject* object) {
  // Callers take only objects found in the table, as dropProxies does with the list from
  // objectsOf.
  Entry entry = mEntries[object];
  mEntries.erase(object);
  mTargets.erase(entry.target);
  mProxies.erase(entry.proxy);
  return entry;
}

std::vector<NPP> ProxyTable::npps() const {
  std::vector<NPP> npps;
  // An instance with several proxies is listed once for each; by its later turns its entries are
  // already gone.
  for (const auto& entry : mEntries) npps.push_back(entry.second.npp);
  return npps;
}

}  // namespace tlbrowser
