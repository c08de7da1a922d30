// The least a native-messaging host can do: read framed messages from standard input and answer
// each with a framed "pong" of the host's size. The baseline for bench_hostapp. It reads a block
// at a time, so a frame that arrives whole costs one read(), as a host tuned for it would do.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

int main() {
  const std::string pong = R"({"name":"pong","pluginVersion":"7.8.9","target":"ui","type":"event"})";
  std::string reply(4, '\0');
  const auto replyLength = static_cast<std::uint32_t>(pong.size());
  std::memcpy(&reply[0], &replyLength, 4);
  reply += pong;
  std::vector<char> buffer(64 * 1024);
  std::size_t start = 0;  // first byte not yet answered
  std::size_t end = 0;    // end of the bytes read
  for (;;) {
    if (end - start >= 4) {
      std::uint32_t length = 0;
      std::memcpy(&length, &buffer[start], 4);
      if (length == 0) return 0;
      if (end - start >= 4 + static_cast<std::size_t>(length)) {
        start += 4 + static_cast<std::size_t>(length);
        if (::write(1, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) return 1;
        continue;
      }
      if (4 + static_cast<std::size_t>(length) > buffer.size()) buffer.resize(4 + length);
    }
    if (start == end) {
      start = end = 0;
    } else if (end == buffer.size()) {
      std::memmove(buffer.data(), &buffer[start], end - start);
      end -= start;
      start = 0;
    }
    const ssize_t got = ::read(0, &buffer[end], buffer.size() - end);
    if (got <= 0) return 0;
    end += static_cast<std::size_t>(got);
  }
}
