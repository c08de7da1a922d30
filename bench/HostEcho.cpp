// The least a native-messaging host can do: read each framed message from standard input and
// answer with a framed "pong" of the host's size. The baseline for bench_hostapp.
#include <cstdint>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {
bool readExact(char* buffer, std::size_t size) {
  while (size > 0) {
    ssize_t got = ::read(0, buffer, size);
    if (got <= 0) return false;
    buffer += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}
}  // namespace

int main() {
  const std::string pong = R"({"name":"pong","pluginVersion":"7.8.9","target":"ui","type":"event"})";
  std::string reply(4, '\0');
  std::uint32_t replyLength = static_cast<std::uint32_t>(pong.size());
  std::memcpy(&reply[0], &replyLength, 4);
  reply += pong;
  std::string body;
  for (;;) {
    std::uint32_t length = 0;
    if (!readExact(reinterpret_cast<char*>(&length), 4) || length == 0) return 0;
    body.resize(length);
    if (!readExact(&body[0], length)) return 0;
    if (::write(1, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) return 1;
  }
}
