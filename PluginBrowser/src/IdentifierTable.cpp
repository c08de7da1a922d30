/*
 * Interns npruntime identifiers, one for each distinct string and one for each integer. Each is
 * built on its first lookup and held by a unique_ptr inside a map, so the returned pointer stays
 * stable and equal for every later lookup of the same name or value.
 */
#include "IdentifierTable.h"

namespace tlbrowser {

NPIdentifier IdentifierTable::forString(const std::string& name) {
  auto& slot = mStrings[name];
  if (!slot) slot.reset(new Identifier{true, name, 0});
  return slot.get();
}

NPIdentifier IdentifierTable::forInt(int32_t value) {
  auto& slot = mInts[value];
  if (!slot) slot.reset(new Identifier{false, std::string(), value});
  return slot.get();
}

bool IdentifierTable::isString(NPIdentifier id) const {
  return id != nullptr && static_cast<const Identifier*>(id)->isString;
}

std::string IdentifierTable::text(NPIdentifier id) const {
  return isString(id) ? static_cast<const Identifier*>(id)->text : std::string();
}

int32_t IdentifierTable::intValue(NPIdentifier id) const {
  if (id == nullptr || isString(id)) return INT32_MIN;
  return static_cast<const Identifier*>(id)->value;
}

}  // namespace tlbrowser
