#pragma once

#include "BrowserHost.h"
#include "JSAPIAuto.h"

#include <cstdint>
#include <memory>
#include <string>

class VideoPlugin;

// The video element's scripting object: methods "init", "setSize", "renderStream"; read-only
// properties "loaded", "width", "height" (the last two always 0); events "onvideoup" and
// "onvideodoubleclick" with (stream id, stream type name).
//
// Ownership: the kit holds it; the plug-in object is held weakly and may be gone while the page
// still calls. Thread: the browser's main thread.
class VideoPluginAPI : public FB::JSAPIAuto {
 public:
  VideoPluginAPI(const std::weak_ptr<VideoPlugin>& plugin, const FB::BrowserHostPtr& host);
  ~VideoPluginAPI() override;

  void init();
  void setSize(int32_t width, int32_t height);
  void renderStream(bool render);
  bool get_loaded() { return mLoaded; }
  int32_t get_width() { return 0; }
  int32_t get_height() { return 0; }

  // The plug-in object has read its parameters.
  void PluginLoaded();
  void fireVideoUp(const std::string& streamId);
  void fireVideoDoubleClick(const std::string& streamId);

 private:
  std::shared_ptr<VideoPlugin> getPlugin();
  void fireWithType(const std::string& name, const std::string& streamId);

  std::weak_ptr<VideoPlugin> mPlugin;
  FB::BrowserHostPtr mHost;
  bool mLoaded = false;
};
