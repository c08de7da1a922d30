#pragma once

#include <memory>
#include <string>

// A shared library loaded from an absolute path; unloaded when the object goes.
// Not copyable. Any thread; the object itself is not synchronised.
class SharedLibrary {
 public:
  // Loads `path` with every symbol bound now. Null on failure, with the loader's text in `error`.
  static std::unique_ptr<SharedLibrary> open(const std::string& path, std::string& error);

  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of an exported symbol, or null when the library does not export it.
  void* symbol(const char* name) const;

 private:
  // Only open() builds one, so every object holds a loaded library.
  struct Key {
    explicit Key() = default;
  };

 public:
  SharedLibrary(Key, void* handle);

 private:
  void* mHandle;  // never null; closed by the destructor
};
