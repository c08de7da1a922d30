/*
 * Creates plug-in instances and keeps a folder-in-use mark from global initialization until
 * deinitialization, logging when the mark cannot be held; the factory and plug-in info are made
 * once and shared.
 */
#include "DXQPluginFactory.h"

#include "DXQplugin.h"
#include "DXQpluginAPI.h"
#include "WQFLog.h"

#include <cstring>

FB::PluginCorePtr DXQPluginFactory::createPlugin(const std::string&) { return std::make_shared<DXQplugin>(); }

void DXQPluginFactory::globalPluginInitialize(const std::string& libraryPath) {
  // The mark stays held until globalPluginDeinitialize resets it.
  mFolderInUse.emplace(libraryPath);
  if (!mFolderInUse->held()) {
    // No object has started the log yet.
    DXQ::wqfLog().start();
    DXQ_LOG("warn", "DXQplugin", "DXQPluginFactory::globalPluginInitialize",
            "Cannot mark " + mFolderInUse->folder() + " in use: " + std::strerror(mFolderInUse->error()));
  }
}

void DXQPluginFactory::globalPluginDeinitialize() { mFolderInUse.reset(); }

FB::FactoryBasePtr getFactoryInstance() {
  // Built on the first call; every later call returns the same factory.
  static const std::shared_ptr<DXQPluginFactory> factory = std::make_shared<DXQPluginFactory>();
  return factory;
}

const FB::PluginInfo& getPluginInfo() {
  static const FB::PluginInfo info{"DXQplugin", "DXQ content-sharing plug-in 2.1.5.1190",
                                   "application/x-dxqplugin::DXQ content sharing", DXQpluginAPI::kVersion};
  return info;
}
