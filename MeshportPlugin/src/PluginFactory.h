#pragma once

#include "FactoryBase.h"
#include "VersionFolderInUse.h"

#include <optional>
#include <string>

// The audio-video plug-in's factory: "application/x-tellurion" makes a call object (Tellurion),
// "application/x-tellurion-video" a video element (VideoPlugin), compared exactly and
// case-sensitively; any other type is refused with a FATAL line. One per process
// (getFactoryInstance); the kit calls it on the browser's main thread. Holds the library's
// version folder in use from the global set-up to the tear-down (VersionFolderInUse.h).
class PluginFactory : public FB::FactoryBase {
 public:
  FB::PluginCorePtr createPlugin(const std::string& mimetype) override;
  void globalPluginInitialize(const std::string& libraryPath) override;
  void globalPluginDeinitialize() override;

 private:
  std::optional<tl::VersionFolderInUse> mFolderInUse;
};
