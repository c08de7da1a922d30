#pragma once

#include "PluginCore.h"

// The video element's plug-in object ("application/x-tellurion-video"). For now it offers only
// the kit's own scripting members; its window and rendering come with the video element.
// Main thread.
class VideoPlugin : public FB::PluginCore {
 public:
  // Called once each by the factory when the library's plug-in support starts and ends.
  static void StaticInitialize();
  static void StaticDeinitialize();

 protected:
  FB::JSAPIPtr createJSAPI() override;
};
