#pragma once

#include "CallSide.h"

#include <memory>
#include <string>

class SharedLibrary;

// The call-side library (kFileName) installed beside the program's own file, loaded when the
// call side is first needed, so that nothing of it (nor of the libraries it links) costs the
// program's start-up. It binds its one factory entry or refuses, and stays loaded while the object
// lives: every object the library built, and every object holding its code (the router's bridges),
// must be gone before it is destroyed.
//
// Threads: the host's main thread.
class CallSideLibrary {
 public:
  static constexpr const char* kFileName = "libKVTAHostAppCallSide.so";

  // Loads the library from the folder of the running program's file (links resolved, so a link to
  // the program finds the library beside the real file). Null, with the reason logged, when it
  // cannot be loaded or lacks its entry.
  static std::unique_ptr<CallSideLibrary> load();

  ~CallSideLibrary();
  CallSideLibrary(const CallSideLibrary&) = delete;
  CallSideLibrary& operator=(const CallSideLibrary&) = delete;

  // A new call side, or null (logged) when the library could not build one.
  std::unique_ptr<CallSide> create(const CallSideOptions& options) const;

 private:
  CallSideLibrary(std::unique_ptr<SharedLibrary> library, CreateCallSideFn entry);

  std::unique_ptr<SharedLibrary> mLibrary;  // never null
  CreateCallSideFn mCreate;  // never null; valid while mLibrary is loaded
};
