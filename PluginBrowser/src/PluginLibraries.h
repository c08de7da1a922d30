#pragma once

#include "NPApi.h"
#include "PluginBrowser.h"
#include "PluginModule.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tlbrowser {

// The plug-in libraries of one run and the browser's NPN function table that they are initialised
// with. Main thread.
class PluginLibraries {
 public:
  PluginLibraries();
  PluginLibraries(const PluginLibraries&) = delete;
  PluginLibraries& operator=(const PluginLibraries&) = delete;

  // Loads the files of `options` and every *.so of its folders (in name order), reporting each
  // failure to `err`; false when a folder cannot be read or a file named on its own fails.
  bool load(const Options& options, std::ostream& err);
  // The first library that announces `mime`, initialised (NP_Initialize) on first use; null with
  // the reason in `error` when there is none or it refused.
  PluginModule* initializedFor(const std::string& mime, std::string* error);
  // The table handed to NP_Initialize; its functions work on Browser::current().
  NPNetscapeFuncs& browserFuncs() { return mFuncs; }
  // NP_Shutdown of every initialised library; the libraries stay loaded until unload().
  void shutdown();
  void unload() { mModules.clear(); }

 private:
  NPNetscapeFuncs mFuncs{};
  std::vector<std::unique_ptr<PluginModule>> mModules;
};

}  // namespace tlbrowser
