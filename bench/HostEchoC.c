/* The echo of HostEcho.cpp in C, so no C++ runtime is loaded: the floor of a program's start-up
 * to its first answer, reported beside bench_hostapp's start-up figure. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char kPong[] = "{\"name\":\"pong\",\"pluginVersion\":\"7.8.9\",\"target\":\"ui\",\"type\":\"event\"}";

int main(void) {
  char reply[4 + sizeof kPong - 1];
  const uint32_t replyLength = sizeof kPong - 1;
  memcpy(reply, &replyLength, 4);
  memcpy(reply + 4, kPong, replyLength);
  size_t size = 64 * 1024;
  char* buffer = malloc(size);
  size_t start = 0, end = 0;
  if (buffer == NULL) return 1;
  for (;;) {
    if (end - start >= 4) {
      uint32_t length = 0;
      memcpy(&length, buffer + start, 4);
      if (length == 0) break;
      if (end - start >= 4 + (size_t)length) {
        start += 4 + (size_t)length;
        if (write(1, reply, sizeof reply) != (ssize_t)sizeof reply) break;
        continue;
      }
      if (4 + (size_t)length > size) {
        char* larger = realloc(buffer, 4 + (size_t)length);
        if (larger == NULL) break;
        buffer = larger;
        size = 4 + (size_t)length;
      }
    }
    if (start == end) {
      start = end = 0;
    } else if (end == size) {
      memmove(buffer, buffer + start, end - start);
      end -= start;
      start = 0;
    }
    const ssize_t got = read(0, buffer + end, size - end);
    if (got <= 0) break;
    end += (size_t)got;
  }
  free(buffer);
  return 0;
}
