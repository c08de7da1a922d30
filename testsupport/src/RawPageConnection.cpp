#include "RawPageConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace tltest {

RawPageConnection::RawPageConnection(bool handshake) : mFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(9010);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!mFd.valid() || ::connect(mFd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
  mConnected = true;
  if (handshake) {
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    // MSG_NOSIGNAL makes a closed peer show up as a failed send rather than as SIGPIPE.
    mConnected =
        ::send(mFd.get(), request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  }
}

}  // namespace tltest
