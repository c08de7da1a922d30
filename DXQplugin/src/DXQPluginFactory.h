#pragma once

#include "FactoryBase.h"

// The content-sharing plug-in's factory: "application/x-dxqplugin" makes its plug-in object,
// which for now offers only the kit's own scripting members (sharing comes with its own issue).
// Main thread.
class DXQPluginFactory : public FB::FactoryBase {
 public:
  FB::PluginCorePtr createPlugin(const std::string& mimetype) override;
};
