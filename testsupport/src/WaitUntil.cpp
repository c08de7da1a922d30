/*
 * Two bounded waits on the steady clock: waitUntil() checks a condition every 10 ms, and
 * readLine() reads one newline-ended line from a descriptor. readLine() keeps whatever follows the
 * line in the caller's buffer for the next call.
 */
#include "WaitUntil.h"

#include "UniqueFd.h"

#include <poll.h>
#include <unistd.h>

#include <thread>

namespace tltest {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  constexpr std::chrono::milliseconds kPoll{10};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The condition is checked before the deadline, so a zero limit still checks it once.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

std::optional<std::string> readLine(int fd, std::string& buffer, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A line already in the buffer is returned without reading, so several lines from one read are
    // handed out one per call.
    const size_t end = buffer.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    const int polled = tl::platform::retryOnEintr([&] { return ::poll(&ready, 1, static_cast<int>(left.count())); });
    if (polled < 0) return std::nullopt;
    // A poll timeout loops back, and the next pass finds no time left and returns nullopt.
    if (polled == 0) continue;
    char block[256];
    const ssize_t n = tl::platform::retryOnEintr([&] { return ::read(fd, block, sizeof block); });
    // End of file or a read error gives nullopt. Bytes of an unfinished line stay in the buffer.
    if (n <= 0) return std::nullopt;
    buffer.append(block, static_cast<size_t>(n));
  }
}

}  // namespace tltest
