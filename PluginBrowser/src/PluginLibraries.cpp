/*
 * Gathers plug-in libraries from the files named in the options and from the .so files of its
 * folders, keeps each that loads, and picks among them by MIME type. Named files come first, then
 * each folder's files in name order, and that order decides which library wins a MIME type. The
 * NPN table is filled once at construction and handed to each NP_Initialize through
 * initializedFor.
 */
#include "PluginLibraries.h"

#include <algorithm>
#include <filesystem>

namespace tlbrowser {

void fillBrowserFuncs(NPNetscapeFuncs* funcs);

PluginLibraries::PluginLibraries() { fillBrowserFuncs(&mFuncs); }

bool PluginLibraries::load(const Options& options, std::ostream& err) {
  std::vector<std::string> paths = options.pluginFiles;
  for (const std::string& dir : options.pluginDirs) {
    std::error_code error;
    std::filesystem::directory_iterator folder(dir, error);
    // All paths are collected before any library loads, so an unreadable folder fails the load
    // with no library loaded.
    if (error) {
      err << "tl_plugin_browser: cannot read the folder " << dir << std::endl;
      return false;
    }
    std::vector<std::string> found;
    // An entry that cannot be read ends the listing, as the end of the folder does.
    for (; !error && folder != std::filesystem::directory_iterator(); folder.increment(error)) {
      std::string name = folder->path().filename().string();
      // Needs a character before ".so": "libx.so" is kept, while ".so" and "libx.so.1" are
      // skipped.
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) {
        found.push_back(dir + "/" + name);
      }
    }
    // Sorted so the load order does not depend on the order the folder lists its entries.
    std::sort(found.begin(), found.end());
    paths.insert(paths.end(), found.begin(), found.end());
  }
  for (const std::string& path : paths) {
    std::string error;
    auto module = PluginModule::load(path, &error);
    if (!module) {
      err << "tl_plugin_browser: " << error << std::endl;
      // A file named on the command line must load; one found in a folder may be anything.
      if (std::find(options.pluginFiles.begin(), options.pluginFiles.end(), path) !=
          options.pluginFiles.end()) {
        return false;
      }
      continue;
    }
    mModules.push_back(std::move(module));
  }
  return true;
}

PluginModule* PluginLibraries::initializedFor(const std::string& mime, std::string* error) {
  for (auto& module : mModules) {
    if (!module->handles(mime)) continue;
    // Only the first library announcing `mime` is tried; when its NP_Initialize refuses, later
    // libraries with the same type are not tried.
    return module->initialize(&mFuncs, error) ? module.get() : nullptr;
  }
  *error = "no plug-in for " + mime;
  return nullptr;
}

void PluginLibraries::shutdown() {
  // Each module's shutdown itself skips libraries that were never initialised.
  for (auto& module : mModules) module->shutdown();
}

}  // namespace tlbrowser
