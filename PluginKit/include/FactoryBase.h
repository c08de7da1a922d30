#pragma once

#include "PluginCore.h"

#include <memory>
#include <string>

namespace FB {

// The plug-in library's factory: turns an element's MIME type into a plug-in object and runs the
// library's global set-up (NP_Initialize) and tear-down (NP_Shutdown), which bound the library's
// load: what the library keeps for as long as a browser holds it, with objects or without, lives
// from the one to the other. Main thread.
class FactoryBase {
 public:
  virtual ~FactoryBase() = default;
  // Empty when the type is not this library's.
  virtual PluginCorePtr createPlugin(const std::string& mimetype) = 0;
  // `libraryPath`: the library's own file, links resolved (as each object's getFSPath()).
  virtual void globalPluginInitialize(const std::string& /*libraryPath*/) {}
  virtual void globalPluginDeinitialize() {}
};

using FactoryBasePtr = std::shared_ptr<FactoryBase>;

// What a plug-in library tells browsers about itself before any instance exists.
struct PluginInfo {
  const char* name;             // NPPVpluginNameString
  const char* description;      // NPPVpluginDescriptionString
  const char* mimeDescription;  // "type:ext:Description;type2::Description2"
  const char* version;          // NP_GetPluginVersion
};

}  // namespace FB

// Defined by each plug-in library that links the kit.
FB::FactoryBasePtr getFactoryInstance();
const FB::PluginInfo& getPluginInfo();
