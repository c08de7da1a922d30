#include "NPAPIStream.h"

#include "FBLog.h"

#include <sstream>

namespace FB {

namespace {
// Status line plus "Name: value" lines, each ended by '\n'.
std::multimap<std::string, std::string> parseHeaders(const char* headers) {
  std::multimap<std::string, std::string> out;
  if (headers == nullptr) return out;
  std::istringstream lines(headers);
  std::string line;
  while (std::getline(lines, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t valueStart = line.find_first_not_of(' ', colon + 1);
    out.emplace(line.substr(0, colon),
                valueStart == std::string::npos ? std::string() : line.substr(valueStart));
  }
  return out;
}
}  // namespace

NPAPIStream::NPAPIStream(std::string url, std::shared_ptr<BrowserStreamHandler> handler)
    : mUrl(std::move(url)), mHandler(std::move(handler)) {}

void NPAPIStream::opened(NPStream* stream) {
  if (mFinished) return;
  mOpened = true;
  mLength = stream->end;
  mHeaders = parseHeaders(stream->headers);
  FBLOG_DEBUG("NPAPI", "Stream opened: " << mUrl << " (" << mLength << " bytes)");
  mHandler->onStreamCreated(this);
}

int32_t NPAPIStream::write(int32_t offset, int32_t length, const void* data) {
  if (mFinished || length < 0) return -1;
  size_t end = static_cast<size_t>(offset) + static_cast<size_t>(length);
  double percent = mLength > 0 ? 100.0 * static_cast<double>(end) / static_cast<double>(mLength) : 0;
  if (percent > 100) percent = 100;
  mHandler->onStreamDataArrived(this, data, static_cast<size_t>(length),
                                static_cast<size_t>(offset), percent);
  return length;
}

void NPAPIStream::destroyed(NPReason reason) {
  FBLOG_DEBUG("NPAPI", "Stream ended: " << mUrl << ", reason " << reason);
  finish(reason == NPRES_DONE);
}

void NPAPIStream::notified(NPReason reason) {
  if (!mOpened && !mFinished) {
    FBLOG_WARN("NPAPI", "Stream could not be opened: " << mUrl << ", reason " << reason);
    mHandler->onStreamFailedOpen(this);
  }
  finish(mOpened && reason == NPRES_DONE);
}

void NPAPIStream::failedToStart() {
  FBLOG_WARN("NPAPI", "The browser refused the stream: " << mUrl);
  mHandler->onStreamFailedOpen(this);
  finish(false);
}

void NPAPIStream::finish(bool success) {
  if (mFinished) return;
  mFinished = true;
  mHandler->onStreamCompleted(this, success);
  mHandler->onStreamDestroyed(this);
}

}  // namespace FB
