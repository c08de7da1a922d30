#pragma once

#include "PluginCore.h"

// The call object's plug-in object ("application/x-tellurion"). For now it offers only the kit's
// own scripting members; its start stages and page methods come with the call object.
// Main thread.
class Tellurion : public FB::PluginCore {
 public:
  // Class-wide hooks of the factory's global set-up and tear-down: an entry line each.
  static void StaticInitialize();
  static void StaticDeinitialize();

 protected:
  FB::JSAPIPtr createJSAPI() override;
};
