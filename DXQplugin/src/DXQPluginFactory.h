#pragma once

#include "FactoryBase.h"
#include "VersionFolderInUse.h"

#include <optional>
#include <string>

// The content-sharing plug-in's factory: every element it is asked for becomes a DXQplugin (the
// browser only asks for the types the library announces). Holds the library's folder in use from
// the global set-up to the tear-down (VersionFolderInUse.h). Main thread.
class DXQPluginFactory : public FB::FactoryBase {
 public:
  FB::PluginCorePtr createPlugin(const std::string& mimetype) override;
  void globalPluginInitialize(const std::string& libraryPath) override;
  void globalPluginDeinitialize() override;

 private:
  std::optional<tl::VersionFolderInUse> mFolderInUse;
};
