#include "DXQPluginFactory.h"

#include "FBLog.h"

namespace {
const char* const kMimeType = "application/x-dxqplugin";

class DXQPlugin : public FB::PluginCore {
 protected:
  FB::JSAPIPtr createJSAPI() override { return std::make_shared<FB::JSAPIAuto>(); }
};
}  // namespace

FB::PluginCorePtr DXQPluginFactory::createPlugin(const std::string& mimetype) {
  if (mimetype == kMimeType) return std::make_shared<DXQPlugin>();
  return nullptr;
}

FB::FactoryBasePtr getFactoryInstance() {
  static const std::shared_ptr<DXQPluginFactory> factory = std::make_shared<DXQPluginFactory>();
  return factory;
}

const FB::PluginInfo& getPluginInfo() {
  static const FB::PluginInfo info{"DXQplugin", "DXQ content-sharing plug-in 2.1.5.1190",
                                   "application/x-dxqplugin::DXQ content sharing", "2.1.5.1190"};
  return info;
}

// Its own log back end ("WQF-") comes with the sharing work; until then kit lines are dropped.
namespace FB {
namespace Log {
void initLogging() {}
void log(const std::string&, const std::string&, const std::string&, const char*, int,
         const char*) {}
void stopLogging() {}
}  // namespace Log
}  // namespace FB
