#include "DXQPluginFactory.h"

#include "DXQplugin.h"
#include "DXQpluginAPI.h"

FB::PluginCorePtr DXQPluginFactory::createPlugin(const std::string&) { return std::make_shared<DXQplugin>(); }

FB::FactoryBasePtr getFactoryInstance() {
  static const std::shared_ptr<DXQPluginFactory> factory = std::make_shared<DXQPluginFactory>();
  return factory;
}

const FB::PluginInfo& getPluginInfo() {
  static const FB::PluginInfo info{"DXQplugin", "DXQ content-sharing plug-in 2.1.5.1190",
                                   "application/x-dxqplugin::DXQ content sharing", DXQpluginAPI::kVersion};
  return info;
}
