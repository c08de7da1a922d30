#pragma once

#include "UniqueFd.h"

namespace tltest {

// A TCP connection to the host's media socket on 127.0.0.1:9010, closed with the object; when
// `handshake` is set, a page's opening handshake is sent (and never read), so that the host keeps
// the connection open.
class RawPageConnection {
 public:
  explicit RawPageConnection(bool handshake);

  // Connected, and the handshake (when asked for) sent whole.
  bool connected() const { return mConnected; }

 private:
  tl::platform::UniqueFd mFd;
  bool mConnected = false;
};

}  // namespace tltest
