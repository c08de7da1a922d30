#include "ObjectTable.h"

#include <cstdlib>

namespace tlbrowser {

NPObject* ObjectTable::create(NPP npp, NPClass* cls) {
  if (cls == nullptr) return nullptr;
  NPObject* object = cls->allocate ? cls->allocate(npp, cls)
                                   : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
  if (object == nullptr) return nullptr;
  object->_class = cls;
  object->referenceCount = 1;
  mObjects[object] = npp;
  return object;
}

NPObject* ObjectTable::retain(NPObject* object) {
  if (object == nullptr) return nullptr;
  if (mObjects.count(object) == 0) {
    mErrors.push_back("an NPObject was retained after it had been freed");
    return object;
  }
  ++object->referenceCount;
  return object;
}

void ObjectTable::release(NPObject* object) {
  if (object == nullptr) return;
  auto it = mObjects.find(object);
  if (it == mObjects.end()) {
    // Freed already: released more often than retained. Its memory is not touched.
    mErrors.push_back("an NPObject was released more often than it was retained");
    return;
  }
  if (--object->referenceCount == 0) {
    mObjects.erase(it);
    deallocate(object);
  }
}

bool ObjectTable::isLive(NPObject* object) const { return mObjects.count(object) != 0; }

NPP ObjectTable::ownerOf(NPObject* object) const {
  auto it = mObjects.find(object);
  return it == mObjects.end() ? nullptr : it->second;
}

bool ObjectTable::takeException(std::string* message) {
  if (!mHasException) return false;
  *message = mException;
  mHasException = false;
  mException.clear();
  return true;
}

bool ObjectTable::check(std::ostream& err) {
  bool ok = mErrors.empty();
  for (const std::string& error : mErrors) err << "tl_plugin_browser: " << error << std::endl;
  // Objects the page itself stands behind (its window, its functions) are also counted: a
  // plug-in that keeps one leaked it as much as one of its own.
  std::vector<NPObject*> leaked;
  for (const auto& entry : mObjects) leaked.push_back(entry.first);
  for (NPObject* object : leaked) {
    err << "tl_plugin_browser: an NPObject was leaked with " << object->referenceCount
        << " reference(s) left" << std::endl;
  }
  // Freed as a browser would at the end, so that only the report remains.
  for (NPObject* object : leaked) {
    mObjects.erase(object);
    deallocate(object);
  }
  return ok && leaked.empty();
}

void ObjectTable::deallocate(NPObject* object) {
  if (object->_class->deallocate) {
    object->_class->deallocate(object);
  } else {
    std::free(object);
  }
}

}  // namespace tlbrowser
