#pragma once

#include "NPApi.h"

#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

namespace tlbrowser {

// The npruntime objects of one run with their reference accounting: every object made through
// create() is tracked until its count reaches 0, so that a retain or release of a freed object
// and an object still alive at the end are reported instead of touching freed memory. Also the
// exception slot that NPN_SetException fills during a call into a plug-in. Main thread.
class ObjectTable {
 public:
  ObjectTable() = default;
  ObjectTable(const ObjectTable&) = delete;
  ObjectTable& operator=(const ObjectTable&) = delete;

  // Through the class's allocate (plain malloc without one), with one reference; null when
  // `cls` is null or the allocation failed. `npp` may be null (the page's own objects).
  NPObject* create(NPP npp, NPClass* cls);
  NPObject* retain(NPObject* object);
  // Frees the object through its class's deallocate once its count reaches 0.
  void release(NPObject* object);
  bool isLive(NPObject* object) const;
  // The instance an object was made for; null when it is not tracked or was made for none.
  NPP ownerOf(NPObject* object) const;

  void setException(const std::string& message) {
    mException = message;
    mHasException = true;
  }
  // Takes the exception a plug-in set during the last call, if any.
  bool takeException(std::string* message);

  // At the end of the run: reports every accounting error and every object still alive to
  // `err`, frees those objects, and tells whether there was nothing to report.
  bool check(std::ostream& err);

 private:
  static void deallocate(NPObject* object);

  std::unordered_map<NPObject*, NPP> mObjects;  // object -> the instance it was made for
  std::vector<std::string> mErrors;
  std::string mException;
  bool mHasException = false;
};

}  // namespace tlbrowser
