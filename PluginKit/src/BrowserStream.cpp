/*
 * Default stream callbacks: each one ignores its arguments and returns false, so a handler
 * overrides only the events it cares about.
 */
#include "BrowserStream.h"

namespace FB {

bool BrowserStreamHandler::onStreamCreated(BrowserStream*) { return false; }
bool BrowserStreamHandler::onStreamDataArrived(BrowserStream*, const void*, size_t, size_t,
                                               double) {
  return false;
}
bool BrowserStreamHandler::onStreamFailedOpen(BrowserStream*) { return false; }
bool BrowserStreamHandler::onStreamCompleted(BrowserStream*, bool) { return false; }
bool BrowserStreamHandler::onStreamDestroyed(BrowserStream*) { return false; }

}  // namespace FB
