#pragma once

#include "NPApi.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace tlbrowser {

// npruntime identifiers: one per name and one per integer, alive until the table goes, so that
// plug-ins may compare them by pointer. Main thread.
class IdentifierTable {
 public:
  IdentifierTable() = default;
  IdentifierTable(const IdentifierTable&) = delete;
  IdentifierTable& operator=(const IdentifierTable&) = delete;

  NPIdentifier forString(const std::string& name);
  NPIdentifier forInt(int32_t value);
  // False for null and for integer identifiers.
  bool isString(NPIdentifier id) const;
  // Empty unless `id` is a string identifier.
  std::string text(NPIdentifier id) const;
  // INT32_MIN unless `id` is an integer identifier.
  int32_t intValue(NPIdentifier id) const;

 private:
  struct Identifier {
    bool isString;
    std::string text;
    int32_t value;
  };
  std::map<std::string, std::unique_ptr<Identifier>> mStrings;
  std::map<int32_t, std::unique_ptr<Identifier>> mInts;
};

}  // namespace tlbrowser
