/*
 * The video element's scripting object, which passes the page's calls to its plug-in object and
 * fires the element's mouse events back to the page. Each call first locks the weak reference to
 * the plug-in object; if that object is gone, init logs an error, setSize and renderStream log a
 * warning, and none of them does anything else.
 */
#include "VideoPluginAPI.h"

#include "TLLogger.h"
#include "TLRN_AVC_Event.h"
#include "VideoPlugin.h"

namespace {
const char* const kCategory = "pluginapi";
}  // namespace

VideoPluginAPI::VideoPluginAPI(const std::weak_ptr<VideoPlugin>& plugin,
                               const FB::BrowserHostPtr& host)
    : mPlugin(plugin), mHost(host) {
  // These names are what the page calls; each property has only a getter, so the page can read it
  // but not set it.
  registerMethod("init", FB::make_method(this, &VideoPluginAPI::init));
  registerMethod("setSize", FB::make_method(this, &VideoPluginAPI::setSize));
  registerMethod("renderStream", FB::make_method(this, &VideoPluginAPI::renderStream));
  registerProperty("loaded", FB::make_property(this, &VideoPluginAPI::get_loaded));
  registerProperty("width", FB::make_property(this, &VideoPluginAPI::get_width));
  registerProperty("height", FB::make_property(this, &VideoPluginAPI::get_height));
}

VideoPluginAPI::~VideoPluginAPI() { TL_INFO_LOG(kCategory, ""); }

std::shared_ptr<VideoPlugin> VideoPluginAPI::getPlugin() {
  std::shared_ptr<VideoPlugin> plugin = mPlugin.lock();
  if (!plugin) TL_ERROR_LOG(kCategory, "Tring to acquire plugin which was not created or destroyed");
  return plugin;
}

void VideoPluginAPI::init() {
  TL_INFO_LOG(kCategory, "");
  if (std::shared_ptr<VideoPlugin> plugin = getPlugin()) plugin->init();
}

void VideoPluginAPI::setSize(int32_t width, int32_t height) {
  std::shared_ptr<VideoPlugin> plugin = mPlugin.lock();
  if (!plugin) {
    TL_WARN_LOG(kCategory, "Plugin not initialized");
    return;
  }
  plugin->setSize(width, height);
}

void VideoPluginAPI::renderStream(bool render) {
  std::shared_ptr<VideoPlugin> plugin = mPlugin.lock();
  if (!plugin) {
    TL_WARN_LOG(kCategory, "Plugin not initialized");
    return;
  }
  // The plug-in's accepted-or-not result is dropped, so the page gets no answer.
  plugin->renderStream(render);
}

void VideoPluginAPI::PluginLoaded() {
  TL_INFO_LOG(kCategory, "");
  mLoaded = true;
}

void VideoPluginAPI::fireVideoUp(const std::string& streamId) { fireWithType("onvideoup", streamId); }

void VideoPluginAPI::fireVideoDoubleClick(const std::string& streamId) {
  fireWithType("onvideodoubleclick", streamId);
}

void VideoPluginAPI::fireWithType(const std::string& name, const std::string& streamId) {
  std::shared_ptr<VideoPlugin> plugin = mPlugin.lock();
  // A plug-in object that is already gone still lets the event fire, with the name of stream type
  // 0.
  const int32_t type = plugin ? plugin->getStreamType() : 0;
  fireEvent(name, FB::VariantList{FB::variant(streamId), FB::variant(std::string(streamTypeName(type)))});
}
