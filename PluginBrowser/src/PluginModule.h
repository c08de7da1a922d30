#pragma once

#include "NPApi.h"
#include "PluginBrowser.h"

#include <memory>
#include <string>
#include <vector>

namespace tlbrowser {

// One loaded plug-in library: bound all or nothing (the four Unix entry points), its MIME
// types read before NP_Initialize, initialised on first use and shut down by the destructor
// (the library itself stays mapped until the process ends). Main thread.
class PluginModule {
 public:
  // Null with the reason in `error` when the file cannot be loaded or lacks an entry point.
  static std::unique_ptr<PluginModule> load(const std::string& path, std::string* error);
  ~PluginModule();

  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  const std::string& path() const { return mPath; }
  // True when one of its types equals `mime`, ignoring case as browsers do.
  bool handles(const std::string& mime) const;
  // NP_Initialize once; false when the plug-in refused.
  bool initialize(NPNetscapeFuncs* browserFuncs, std::string* error);
  const NPPluginFuncs& funcs() const { return mFuncs; }
  // Calls NP_Shutdown if initialised; the library stays loaded until destruction.
  void shutdown();

 private:
  PluginModule() = default;

  std::string mPath;
  void* mHandle = nullptr;
  NP_GetMIMEDescriptionFunc mGetMIMEDescription = nullptr;
  NP_GetValueFunc mGetValue = nullptr;
  NP_InitializeFunc mInitialize = nullptr;
  NP_ShutdownFunc mShutdown = nullptr;
  std::vector<MimeType> mMimeTypes;
  NPPluginFuncs mFuncs{};
  bool mInitialized = false;
};

}  // namespace tlbrowser
