#include "PluginFactory.h"

#include "QENWrapper.h"
#include "TLLogger.h"
#include "Tellurion.h"
#include "VideoPlugin.h"

#include <cstring>

namespace {
const char* const kCallMimeType = "application/x-tellurion";
const char* const kVideoMimeType = "application/x-tellurion-video";
// What browsers read before loading the library: the two types and the version.
const char* const kVersion = "2.1.5.1190";
const char* const kMimeDescription =
    "application/x-tellurion::Tellurion call control;"
    "application/x-tellurion-video::Tellurion video element";
}  // namespace

FB::PluginCorePtr PluginFactory::createPlugin(const std::string& mimetype) {
  if (mimetype == kCallMimeType) return std::make_shared<Tellurion>();
  if (mimetype == kVideoMimeType) return std::make_shared<VideoPlugin>();
  TL_FATAL_LOG("factory", "Could not create a plugin for mimetype = " << mimetype);
  return nullptr;
}

void PluginFactory::globalPluginInitialize(const std::string& libraryPath) {
  Tellurion::StaticInitialize();
  VideoPlugin::StaticInitialize();
  mFolderInUse.emplace(libraryPath);
  if (!mFolderInUse->held()) {
    TL_WARN_LOG("tlrn", "Cannot mark " << mFolderInUse->folder() << " in use: " << std::strerror(mFolderInUse->error()));
  }
}

void PluginFactory::globalPluginDeinitialize() {
  Tellurion::StaticDeinitialize();
  VideoPlugin::StaticDeinitialize();
  // The browser may unload the library next, while a page still holds the call object and so
  // the call client: no engine thread may outlive the code it runs.
  QENWrapper::destroyAll();
  // Last: until here the engine ran the SDK from the folder's lib/.
  mFolderInUse.reset();
}

FB::FactoryBasePtr getFactoryInstance() {
  static const std::shared_ptr<PluginFactory> factory = std::make_shared<PluginFactory>();
  return factory;
}

const FB::PluginInfo& getPluginInfo() {
  static const FB::PluginInfo info{"Tellurion", "Tellurion audio-video plug-in 2.1.5.1190",
                                   kMimeDescription, kVersion};
  return info;
}
