#pragma once

#include "FBVariant.h"

#include <string>

namespace FB {

// A page object or function handed to the plug-in (a handler, an argument, the page's window),
// held retained by the kit until the handle is destroyed or the instance shuts down, whichever
// comes first; after the instance's shutdown every call fails.
//
// Thread: calls only on the browser's main thread. Destroying a handle on another thread is
// safe: the release is carried out on the main thread.
class JSObject {
 public:
  virtual ~JSObject() = default;

  // Calls the function with the arguments; false when the call failed in the page (the page
  // raised an exception, or the object is gone). `result` receives the return value.
  virtual bool invokeDefault(const VariantList& args, variant* result) = 0;
  // Calls the member function `name`.
  virtual bool invoke(const std::string& name, const VariantList& args, variant* result) = 0;
  // Reads a property; false when it cannot be read.
  virtual bool getProperty(const std::string& name, variant* result) = 0;
  virtual bool setProperty(const std::string& name, const variant& value) = 0;

  // Two handles of one page object (the browser hands a new handle each time) have one identity.
  virtual const void* identity() const = 0;
};

}  // namespace FB
