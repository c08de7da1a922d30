#pragma once

// Application events of the host program, raised on its main thread and handled by
// AppController::handleAppEvent.
enum APPEvent : int {
  APP_CALLBACKS_REGISTERED = 1,  // the page is ready for events: build the call side
  APP_INPUT_CLOSED = 2,          // standard input ended or a message of length 0 arrived
};
