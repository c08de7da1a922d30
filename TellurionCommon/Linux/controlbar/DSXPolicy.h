#pragma once

#include "XConnection.h"

// The control bar's policy for its X connections: errors are logged and fail only the request
// that made them, and losing the server is logged and does not end the process (the connection
// goes dead; a loop on it ends).
tlx11::Policy dsXPolicy();
