#pragma once

#include "AVCClient.h"
#include "PluginCore.h"
#include "VideoWindowEventHandler.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class VideoWindowCommon;

// The video element's plug-in object ("application/x-tellurion-video"): reads the stream it
// shows from the element's parameters ("streamID", "streamType", "width", "height"), wraps the
// element's window in a VideoWindow with a name unique in the process, and asks the process-wide
// call client (which it never creates) to draw the stream into that window. It reports a mouse
// release ("onvideoup") and a double click ("onvideodoubleclick") to the page.
//
// Rendering is asked for only when a window, the stream's id and type and a call client all
// exist, and a window counts as rendering only once the client accepted it; a window that is
// replaced or dropped is first taken back from the client, so the engine never draws into a
// window that the browser destroys. The call object's init retries every element's pending
// request (retryPendingRenders), so an element set up before the call client still shows video.
//
// Ownership: the kit owns it through a shared reference; it owns its video window; the scripting
// object (VideoPluginAPI) holds it weakly.
// Thread: the browser's main thread only. Lock order: plug-in mutex, then the window's mutex,
// then (inside the call client) the engine's.
class VideoPlugin : public FB::PluginCore, public VideoWindowEventHandler {
 public:
  // What a size parameter gives when absent.
  static constexpr int32_t kDefaultWidth = 320;
  static constexpr int32_t kDefaultHeight = 180;

  VideoPlugin();
  ~VideoPlugin() override;

  // Called once each by the factory when the library's plug-in support starts and ends.
  static void StaticInitialize();
  static void StaticDeinitialize();
  // Runs init() of every live video element of the process: the call object calls it once its
  // call client is set up.
  static void retryPendingRenders();

  bool handleEvent(const FB::PluginEvent& event) override;
  void onPluginReady() override;
  void shutdown() override;
  // The page's methods (through VideoPluginAPI) and the retry.
  void init();
  // Asks the call client to start or stop drawing into the current video window; true when the
  // client accepted. Drawing is never asked for without the stream's id and a known type.
  bool renderStream(bool render);
  void setSize(int32_t width, int32_t height);

  // VideoWindowEventHandler
  void onVideoWindowCreated() override;
  void onVideoWindowDestroyed() override;
  void onVideoWindowDoubleClicked() override;

  int32_t getStreamType() const { return mStreamType; }
  const std::string& getStreamId() const { return mStreamId; }
  int32_t getWidth() const { return mWidth; }
  int32_t getHeight() const { return mHeight; }

  // "streamType" text to stream type: "LOCAL" 1, "REMOTE" 2, "CONTENT" 3 (exact case), else 0.
  static int32_t streamTypeOf(const std::string& text);

 protected:
  FB::JSAPIPtr createJSAPI() override;

 private:
  bool onMouseDown();
  bool onMouseDoubleClick();
  bool onMouseUp();
  bool onMouseMove();
  bool onWindowAttached(const FB::PluginEvent& event);
  bool onWindowDetached();
  // False (logged) when a required parameter is absent; throws when a size does not convert.
  bool readParameters(std::string& typeText);
  // Stops rendering into the current video window and deletes it (replace, detach, shutdown).
  void dropVideoWindow();
  std::string instanceId() const;

  int32_t mStreamType = 0;
  std::string mStreamId;
  int32_t mWidth = kDefaultWidth;
  int32_t mHeight = kDefaultHeight;
  TLWindowHandle mPluginWindow = 0;  // the element's X window; 0 until attached
  void* mPluginDisplay = nullptr;    // the browser's Display* of that window; borrowed
  std::unique_ptr<VideoWindowCommon> mVideoWindow;
  // Serialises init, attach and detach.
  std::mutex mMutex;
};
