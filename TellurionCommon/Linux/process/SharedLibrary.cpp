#include "SharedLibrary.h"

#include <dlfcn.h>

std::unique_ptr<SharedLibrary> SharedLibrary::open(const std::string& path, std::string& error) {
  // RTLD_NOW: a library with unresolved dependencies fails here, not at its first call.
  // RTLD_LOCAL: its symbols never satisfy lookups of other libraries.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = ::dlerror();
    error = text != nullptr ? text : "unknown loader error";
    return nullptr;
  }
  return std::make_unique<SharedLibrary>(Key(), handle);
}

SharedLibrary::SharedLibrary(Key, void* handle) : mHandle(handle) {}

SharedLibrary::~SharedLibrary() { ::dlclose(mHandle); }

void* SharedLibrary::symbol(const char* name) const {
  ::dlerror();  // clear a stale error so a legitimately null symbol is not mistaken for one
  return ::dlsym(mHandle, name);
}
