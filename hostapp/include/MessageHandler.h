#pragma once

#include <string>

// Endpoint ids of the host's message router.
enum MessageTarget : int {
  TARGET_HOST = 1,          // the router itself: control messages from the page
  TARGET_UI = 2,            // the browser, through the native-messaging channel
  TARGET_AVC_CLIENT = 3,    // the call bridge: the page's call commands
  TARGET_MEDIA_SOCKET = 4,  // the media socket: one WebSocket text frame per text
};

// The host's message router: hands a text to the endpoint registered under `target`.
// handle() runs on the caller's thread.
class MessageHandler {
 public:
  virtual ~MessageHandler();

  virtual void handle(int target, const std::string& text) = 0;
};
