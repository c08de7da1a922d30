/*
 * Relays the browser's NPAPI stream callbacks for one URL request to a BrowserStreamHandler,
 * parsing the response headers and the total length when the stream opens. finish guards the
 * terminal events: whichever of destroyed, notified or failedToStart comes first sends
 * onStreamCompleted and then onStreamDestroyed, and later calls change nothing.
 */
#include "NPAPIStream.h"

#include "FBLog.h"

#include <cctype>
#include <cstdlib>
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
    // Lines without a colon, such as the status line, are skipped. Names keep their case and
    // repeats are all kept, so "Content-Type: text/html" yields ("Content-Type", "text/html").
    if (colon == std::string::npos) continue;
    size_t valueStart = line.find_first_not_of(' ', colon + 1);
    out.emplace(line.substr(0, colon),
                valueStart == std::string::npos ? std::string() : line.substr(valueStart));
  }
  return out;
}
// The "Content-Length" header's value, 0 when there is none.
size_t announcedLength(const std::multimap<std::string, std::string>& headers) {
  static const std::string kName = "content-length";
  for (const auto& [name, value] : headers) {
    if (name.size() != kName.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      // The comparison ignores case against the lowercase name, and a non-numeric value parses to
      // 0.
      same = std::tolower(static_cast<unsigned char>(name[i])) == kName[i];
    }
    if (same) return static_cast<size_t>(std::strtoull(value.c_str(), nullptr, 10));
  }
  return 0;
}
}  // namespace

NPAPIStream::NPAPIStream(std::string url, std::shared_ptr<BrowserStreamHandler> handler)
    : mUrl(std::move(url)), mHandler(std::move(handler)) {}

void NPAPIStream::opened(NPStream* stream) {
  if (mFinished) return;
  mOpened = true;
  mHeaders = parseHeaders(stream->headers);
  // NPAPI's length has 32 bits: a browser gives 0 for a longer stream, whose header still says.
  mLength = stream->end > 0 ? stream->end : announcedLength(mHeaders);
  FBLOG_DEBUG("NPAPI", "Stream opened: " << mUrl << " (" << mLength << " bytes)");
  mHandler->onStreamCreated(this);
}

int32_t NPAPIStream::write(int32_t offset, int32_t length, const void* data) {
  // A negative answer makes the browser end the stream.
  if (mFinished || mClosed || length < 0) return -1;
  size_t end = static_cast<size_t>(offset) + static_cast<size_t>(length);
  // For example, offset 1000, length 500 and an announced 3000 give 50, and more data than
  // announced is held at 100.
  double percent = mLength > 0 ? 100.0 * static_cast<double>(end) / static_cast<double>(mLength) : 0;
  if (percent > 100) percent = 100;
  mHandler->onStreamDataArrived(this, data, static_cast<size_t>(length),
                                static_cast<size_t>(offset), percent);
  // The handler may have called close during the callback, and -1 then ends the stream at once.
  return mClosed ? -1 : length;
}

void NPAPIStream::destroyed(NPReason reason) {
  FBLOG_DEBUG("NPAPI", "Stream ended: " << mUrl << ", reason " << reason);
  finish(reason == NPRES_DONE);
}

void NPAPIStream::notified(NPReason reason) {
  // When the stream never opened, the handler learns that the open failed, and finish below
  // reports failure.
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
  // Only the first terminal call reaches the handler, so destroyed followed by notified reports
  // once.
  if (mFinished) return;
  mFinished = true;
  mHandler->onStreamCompleted(this, success);
  mHandler->onStreamDestroyed(this);
}

}  // namespace FB
