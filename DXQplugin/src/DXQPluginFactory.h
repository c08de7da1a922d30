#pragma once

#include "FactoryBase.h"

// The content-sharing plug-in's factory: every element it is asked for becomes a DXQplugin (the
// browser only asks for the types the library announces). Main thread.
class DXQPluginFactory : public FB::FactoryBase {
 public:
  FB::PluginCorePtr createPlugin(const std::string& mimetype) override;
};
