/*
 * Loads an NPAPI plug-in library, resolves its four entry points and records the MIME types it
 * announces. The plug-in's NP_Initialize and NP_Shutdown are wrapped by initialize and shutdown.
 * Calling initialize again after it succeeds does nothing, and shutdown calls NP_Shutdown only
 * after a successful initialize. The destructor calls shutdown before dlclose.
 */
#include "PluginModule.h"

#include <dlfcn.h>
#include <strings.h>

#include <cstring>

namespace tlbrowser {

std::unique_ptr<PluginModule> PluginModule::load(const std::string& path, std::string* error) {
  // Kept in memory to the end of the process, as browsers keep many plug-ins: a plug-in's
  // process-wide objects (loggers, their exit handlers) may outlive NP_Shutdown.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* reason = dlerror();
    *error = "cannot load " + path + ": " + (reason ? reason : "unknown error");
    return nullptr;
  }
  std::unique_ptr<PluginModule> module(new PluginModule());
  module->mPath = path;
  module->mHandle = handle;
  struct Entry {
    const char* name;
    void** slot;
  } entries[] = {
      {"NP_GetMIMEDescription", reinterpret_cast<void**>(&module->mGetMIMEDescription)},
      {"NP_GetValue", reinterpret_cast<void**>(&module->mGetValue)},
      {"NP_Initialize", reinterpret_cast<void**>(&module->mInitialize)},
      {"NP_Shutdown", reinterpret_cast<void**>(&module->mShutdown)},
  };
  for (const Entry& entry : entries) {
    *entry.slot = dlsym(handle, entry.name);
    if (*entry.slot == nullptr) {
      *error = path + " lacks the entry point " + entry.name;
      return nullptr;  // the destructor unloads it
    }
  }
  // A null description is read as empty text, so the module then handles no MIME type.
  const char* description = module->mGetMIMEDescription();
  module->mMimeTypes = parseMimeDescription(description ? description : "");
  return module;
}

PluginModule::~PluginModule() {
  shutdown();
  if (mHandle != nullptr) dlclose(mHandle);
}

// The comparison ignores case, so "Application/X-Tellurion" matches a record of
// "application/x-tellurion".
bool PluginModule::handles(const std::string& mime) const {
  for (const MimeType& type : mMimeTypes) {
    if (strcasecmp(type.type.c_str(), mime.c_str()) == 0) return true;
  }
  return false;
}

bool PluginModule::initialize(NPNetscapeFuncs* browserFuncs, std::string* error) {
  if (mInitialized) return true;
  // Zeroing first leaves every entry the plug-in does not fill as null; size and version tell the
  // plug-in which table the browser passes.
  std::memset(&mFuncs, 0, sizeof mFuncs);
  mFuncs.size = sizeof mFuncs;
  mFuncs.version = kNPVersion;
  NPError result = mInitialize(browserFuncs, &mFuncs);
  // On failure mInitialized stays false, so a later call tries NP_Initialize again.
  if (result != NPERR_NO_ERROR) {
    *error = "NP_Initialize of " + mPath + " failed with " + std::to_string(result);
    return false;
  }
  if (mFuncs.size < kNPPluginFuncsMinSize) {
    // Entries past the announced size are not the plug-in's: forget them.
    std::memset(reinterpret_cast<char*>(&mFuncs) + mFuncs.size, 0, sizeof mFuncs - mFuncs.size);
  }
  mInitialized = true;
  return true;
}

void PluginModule::shutdown() {
  if (!mInitialized) return;
  // Clearing the flag before NP_Shutdown keeps a second shutdown, such as the destructor's, from
  // calling it again.
  mInitialized = false;
  mShutdown();
}

}  // namespace tlbrowser
