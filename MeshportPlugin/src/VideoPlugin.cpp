#include "VideoPlugin.h"

#include "TLLogger.h"
#include "TLRNAVCClient.h"
#include "VideoPluginAPI.h"
#include "VideoWindow.h"
#include "VideoWindowBackground.h"

#include <charconv>
#include <set>
#include <sstream>
#include <stdexcept>

namespace {
const char* const kCategory = "plugin";
const char* const kMouseCategory = "videoplugin";

// Every live video element of the process, for the call object's retry. Elements come and go on
// the browser's main thread; the mutex keeps the set whole should two browsers share a process.
std::mutex gElementsMutex;
std::set<VideoPlugin*> gElements;  // guarded by gElementsMutex

// The whole text as a signed 32-bit decimal integer (an optional sign and digits, nothing else);
// throws otherwise, as the element's size parameters demand.
int32_t parseSize(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+' && begin + 1 != end && begin[1] != '-') ++begin;
  int32_t value = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end) throw std::invalid_argument("not a decimal integer: " + text);
  return value;
}
}  // namespace

VideoPlugin::VideoPlugin() {
  std::lock_guard<std::mutex> lock(gElementsMutex);
  gElements.insert(this);
}

VideoPlugin::~VideoPlugin() {
  {
    std::lock_guard<std::mutex> lock(gElementsMutex);
    gElements.erase(this);
  }
  dropVideoWindow();
  releaseRootJSAPI();
  TL_INFO_LOG(kCategory, "Destroy finished");
}

void VideoPlugin::StaticInitialize() { TL_INFO_LOG(kCategory, ""); }

void VideoPlugin::StaticDeinitialize() { TL_INFO_LOG(kCategory, ""); }

void VideoPlugin::retryPendingRenders() {
  std::lock_guard<std::mutex> lock(gElementsMutex);
  for (VideoPlugin* element : gElements) element->init();
}

int32_t VideoPlugin::streamTypeOf(const std::string& text) {
  if (text == "LOCAL") return 1;
  if (text == "REMOTE") return 2;
  if (text == "CONTENT") return 3;
  return 0;
}

FB::JSAPIPtr VideoPlugin::createJSAPI() {
  auto self = std::static_pointer_cast<VideoPlugin>(weakSelf().lock());
  return std::make_shared<VideoPluginAPI>(self, getHost());
}

std::string VideoPlugin::instanceId() const {
  // The kit's browser host is one per element's browser instance: its address tells them apart.
  std::ostringstream id;
  id << static_cast<const void*>(getHost().get());
  return id.str();
}

bool VideoPlugin::handleEvent(const FB::PluginEvent& event) {
  switch (event.type) {
    case FB::PluginEvent::Type::MouseDown:
      return onMouseDown();
    case FB::PluginEvent::Type::MouseDoubleClick:
      return onMouseDoubleClick();
    case FB::PluginEvent::Type::MouseUp:
      return onMouseUp();
    case FB::PluginEvent::Type::MouseMove:
      return onMouseMove();
    case FB::PluginEvent::Type::WindowAttached:
      return onWindowAttached(event);
    case FB::PluginEvent::Type::WindowDetached:
      return onWindowDetached();
  }
  return false;
}

bool VideoPlugin::readParameters(std::string& typeText) {
  const FB::variant id = getParam("streamID");
  if (id.empty()) {
    TL_ERROR_LOG(kCategory, "No streamID property found for the video plugin!");
    return false;
  }
  mStreamId = id.convertToString();
  const FB::variant type = getParam("streamType");
  if (type.empty()) {
    TL_ERROR_LOG(kCategory, "No streamType property found for the video plugin!");
    return false;
  }
  typeText = type.convertToString();
  const FB::variant width = getParam("width");
  mWidth = width.empty() ? kDefaultWidth : parseSize(width.convertToString());
  const FB::variant height = getParam("height");
  mHeight = height.empty() ? kDefaultHeight : parseSize(height.convertToString());
  return true;
}

void VideoPlugin::onPluginReady() {
  std::string typeText;
  try {
    // A required parameter absent (logged): the element stays unloaded.
    if (!readParameters(typeText)) return;
  } catch (const std::exception&) {
    // A size that does not convert: the rest of the parameters are left as they are.
    TL_ERROR_LOG(kCategory, "");
  }
  mStreamType = streamTypeOf(typeText);
  if (auto api = std::dynamic_pointer_cast<VideoPluginAPI>(getRootJSAPI())) api->PluginLoaded();
  init();
}

void VideoPlugin::init() {
  TL_INFO_LOG(kCategory, mStreamId << ", " << instanceId());
  std::lock_guard<std::mutex> lock(mMutex);
  onVideoWindowCreated();
}

void VideoPlugin::onVideoWindowCreated() {
  TL_DEBUG_LOG(kCategory, "");
  if (!mVideoWindow) {
    TL_DEBUG_LOG(kCategory, "mpPanel not yet instantiated. ");
    return;
  }
  if (mVideoWindow->isCreated() && !mVideoWindow->isRendering()) {
    // Marked only when the client took the window, so that a refusal (stream not known yet, no
    // client yet, no call yet) leaves the request for the next init.
    mVideoWindow->setRendering(renderStream(true));
    return;
  }
  TL_INFO_LOG(kCategory, "No VideoWindow to render on...returning");
}

bool VideoPlugin::renderStream(bool render) {
  if (!mVideoWindow) {
    TL_DEBUG_LOG(kCategory, "No video window...returning");
    return false;
  }
  // The window's name holds the page's stream id.
  TL_DEBUG_LOG(kCategory, "renderStream for window: " << mVideoWindow->getName()
                                                      << ", render: " << (render ? 1 : 0));
  if (render && (mStreamId.empty() || mStreamType == 0)) {
    // Without its id and a known type the window would be bound to no stream the client knows
    // (the page's own "renderStream" included); init asks again once the parameters are read.
    TL_DEBUG_LOG(kCategory, "Stream not known: rendering waits for the stream's id and a known type");
    return false;
  }
  std::shared_ptr<TLRNAVCClient> client = TLRNAVCClient::getWeakInstance().lock();
  if (!client) {
    TL_WARN_LOG(kCategory, "No AVCClient");
    return false;
  }
  StreamRenderInfo info;
  info.streamid = mStreamId;
  info.streamType = mStreamType;
  info.render = render;
  info.windowName = mVideoWindow->getName();
  info.hwnd = mVideoWindow->getHWND();
  return client->renderStream(info) == 0;
}

void VideoPlugin::setSize(int32_t width, int32_t height) {
  if (!mVideoWindow) {
    TL_WARN_LOG(kCategory, "Trying to change size of an invalid window");
    return;
  }
  mVideoWindow->changeSize(width, height);
}

bool VideoPlugin::onWindowAttached(const FB::PluginEvent& event) {
  TL_INFO_LOG(kCategory, mStreamId << ", " << instanceId());
  std::lock_guard<std::mutex> lock(mMutex);
  mPluginWindow = static_cast<TLWindowHandle>(event.window);
  mPluginDisplay = event.display;
  if (!meshport::platform::paintBlackBackground(mPluginDisplay, mPluginWindow)) {
    TL_DEBUG_LOG(kCategory, "No X display for the video window: its background is left alone");
  }
  // The client must let go of the old window before the browser may destroy it.
  dropVideoWindow();
  mVideoWindow = std::make_unique<VideoWindow>(mPluginWindow, this, mStreamType, mStreamId);
  mVideoWindow->create();
  mVideoWindow->changeSize(mWidth, mHeight);
  return false;
}

bool VideoPlugin::onWindowDetached() {
  TL_INFO_LOG(kCategory, mStreamId << ", " << instanceId()
                                   << (mVideoWindow ? ", " + mVideoWindow->getName()
                                                    : std::string()));
  std::lock_guard<std::mutex> lock(mMutex);
  onVideoWindowDestroyed();
  mVideoWindow.reset();
  return false;
}

void VideoPlugin::onVideoWindowDestroyed() {
  renderStream(false);
  if (mVideoWindow) {
    mVideoWindow->close();
    mVideoWindow->setRendering(false);
  }
}

void VideoPlugin::dropVideoWindow() {
  if (!mVideoWindow) return;
  onVideoWindowDestroyed();
  mVideoWindow.reset();
}

void VideoPlugin::shutdown() {
  TL_INFO_LOG(kCategory, mStreamId << ", " << instanceId());
  // The browser destroys the element's window after this: the client must not keep it.
  dropVideoWindow();
}

bool VideoPlugin::onMouseDown() { return true; }

bool VideoPlugin::onMouseMove() { return true; }

bool VideoPlugin::onMouseUp() {
  TL_TRACE_LOG(kMouseCategory, "MouseUp Event" << mStreamId);
  if (auto api = std::dynamic_pointer_cast<VideoPluginAPI>(getRootJSAPI())) api->fireVideoUp(mStreamId);
  return true;
}

bool VideoPlugin::onMouseDoubleClick() {
  TL_TRACE_LOG(kMouseCategory, "Window double clicked " << mStreamId);
  onVideoWindowDoubleClicked();
  return true;
}

void VideoPlugin::onVideoWindowDoubleClicked() {
  if (auto api = std::dynamic_pointer_cast<VideoPluginAPI>(getRootJSAPI())) {
    api->fireVideoDoubleClick(mStreamId);
  }
}
