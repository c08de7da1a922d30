#include "UrlFetch.h"

#include "URI.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

namespace tlbrowser {

namespace {
// Bytes offered to the plug-in per NPP_Write: small enough that a large file arrives in many
// blocks, as from a network.
constexpr int32_t kBlockBytes = 16 * 1024;
// The worker gathers arriving bytes into blocks of this size, so that a large file costs few
// allocations and the main thread takes many network reads at one wake-up.
constexpr size_t kQueueBlockBytes = 256 * 1024;
// The most the worker keeps ahead of the plug-in: a plug-in that reads slowly holds the
// transfer back instead of making the browser hold the whole file.
constexpr size_t kMaxQueuedBytes = 8u << 20;
// A transfer that never connects must not hold a page forever.
constexpr long kConnectTimeoutSeconds = 10;

// "content-length:" header value, 0 when `headerLine` is another header or gives none.
uint64_t announcedLength(const std::string& headerLine) {
  static const std::string kName = "content-length:";
  if (headerLine.size() <= kName.size()) return 0;
  for (std::size_t i = 0; i < kName.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(headerLine[i])) != kName[i]) return 0;
  }
  return std::strtoull(headerLine.c_str() + kName.size(), nullptr, 10);
}

}  // namespace

void UrlFetch::initTransfers() { curl_global_init(CURL_GLOBAL_DEFAULT); }

void UrlFetch::cleanupTransfers() { curl_global_cleanup(); }

UrlFetch::UrlFetch(NPP npp, std::string url, bool notify, void* notifyData, std::string caFile,
                   double stallSeconds)
    : mNpp(npp), mUrl(std::move(url)), mNotify(notify), mNotifyData(notifyData),
      mCaFile(std::move(caFile)), mStallLimit(stallSeconds) {}

void UrlFetch::start(std::function<void()> wake) {
  mWake = std::move(wake);
  mWorker = std::thread([this]() { fetch(); });
}

UrlFetch::~UrlFetch() {
  cancel();
  if (mWorker.joinable()) mWorker.join();
}

void UrlFetch::cancel() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mCancel = true;
  }
  mDrained.notify_all();
}

void UrlFetch::fetch() {
  if (mUrl.rfind("file://", 0) == 0) {
    fetchFile();
  } else if (mUrl.rfind("http://", 0) == 0 || mUrl.rfind("https://", 0) == 0) {
    fetchHttp();
  } else {
    mError = "unsupported address";
  }
  ended();
}

void UrlFetch::fetchFile() {
  std::string path = FB::URI::url_decode(mUrl.substr(std::string("file://").size()));
  // A "%00" would cut the path where the C library reads it, naming another file.
  if (path.find('\0') != std::string::npos) {
    mError = "a NUL in the path";
    return;
  }
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    mError = "cannot open " + path;
    return;
  }
  const std::streamoff size = in.tellg();
  mAnnounced = size > 0 ? static_cast<uint64_t>(size) : 0;
  in.seekg(0);
  std::vector<char> block(kQueueBlockBytes);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const size_t got = static_cast<size_t>(in.gcount());
    if (got > 0 && !queue(block.data(), got)) return;
  }
  mComplete = !in.bad();
}

void UrlFetch::fetchHttp() {
  using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
  CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    mError = "curl_easy_init failed";
    return;
  }
  auto onData = [](char* data, size_t size, size_t count, void* self) -> size_t {
    auto* fetch = static_cast<UrlFetch*>(self);
    // As browsers do for plug-ins that do not ask for all streams: an HTTP error is no stream.
    if (fetch->mStatus >= 400) return size * count;
    return fetch->queue(data, size * count) ? size * count : 0;
  };
  auto onHeader = [](char* data, size_t size, size_t count, void* self) -> size_t {
    auto* fetch = static_cast<UrlFetch*>(self);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // A new status line (after a redirect or "100 Continue") starts the headers afresh.
    if (line.rfind("HTTP/", 0) == 0) {
      fetch->mHeaders.clear();
      fetch->mAnnounced = 0;
      const size_t space = line.find(' ');
      fetch->mStatus = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
    }
    if (!line.empty()) fetch->mHeaders += line + "\n";
    if (const uint64_t length = announcedLength(line)) fetch->mAnnounced = length;
    return size * count;
  };
  auto onProgress = [](void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) -> int {
    auto* fetch = static_cast<UrlFetch*>(self);
    return fetch->mCancel.load() || fetch->stalled(received) ? 1 : 0;
  };
  const bool secure = mUrl.rfind("https://", 0) == 0;
  mLastArrival = std::chrono::steady_clock::now();
  curl_easy_setopt(curl.get(), CURLOPT_URL, mUrl.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, kMaxRedirects);
  // As browsers treat a downgrade: what was asked for over https:// never arrives over anything
  // else.
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");  // this browser answers proxies itself, never uses one
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, +onData);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, +onHeader);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, this);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, +onProgress);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  if (!mCaFile.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, mCaFile.c_str());
  CURLcode code = curl_easy_perform(curl.get());
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (mStalled) {
    mError = "nothing arrived for " + std::to_string(mStallLimit.count()) + " s";
  } else if (code != CURLE_OK) {
    mError = curl_easy_strerror(code);
  } else if (status >= 400) {
    mError = "HTTP status " + std::to_string(status);
  } else {
    mComplete = true;
  }
}

bool UrlFetch::stalled(int64_t received) {
  const auto now = std::chrono::steady_clock::now();
  if (received != mLastReceived) {
    mLastReceived = received;
    mLastArrival = now;
    return false;
  }
  mStalled = now - mLastArrival >= mStallLimit;
  return mStalled;
}

bool UrlFetch::queue(const char* data, size_t length) {
  bool wake = false;
  {
    std::unique_lock<std::mutex> lock(mMutex);
    mDrained.wait(lock, [this]() { return mQueuedBytes < kMaxQueuedBytes || mCancel.load(); });
    if (mCancel) return false;
    // The time the plug-in held the transfer back is no stall of the server's.
    mLastArrival = std::chrono::steady_clock::now();
    if (!mHeadersReady) {
      mHeadersReady = true;
      mStreamHeaders = mHeaders;
      mStreamLength = mAnnounced;
    }
    mQueuedBytes += length;
    while (length > 0) {
      if (mQueued.empty() || mQueued.back().size() >= kQueueBlockBytes) {
        mQueued.emplace_back();
        mQueued.back().reserve(kQueueBlockBytes);
      }
      std::vector<char>& block = mQueued.back();
      const size_t take = std::min(length, kQueueBlockBytes - block.size());
      block.insert(block.end(), data, data + take);
      data += take;
      length -= take;
    }
    wake = !mWakePending;
    mWakePending = true;
  }
  if (wake) mWake();
  return true;
}

void UrlFetch::ended() {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mEnded = true;
    wake = !mWakePending;
    mWakePending = true;
  }
  if (wake) mWake();
}

void UrlFetch::takeQueued() {
  std::lock_guard<std::mutex> lock(mMutex);
  mWakePending = false;
  for (std::vector<char>& block : mQueued) mReady.push_back(std::move(block));
  mQueued.clear();
  if (mHeadersReady && !mOpened) {
    mOpenHeaders = mStreamHeaders;
    mOpenLength = mStreamLength;
  }
  mTransferEnded = mEnded;
}

void UrlFetch::release(size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mQueuedBytes -= bytes;
  }
  mDrained.notify_all();
}

bool UrlFetch::openStream(const NPPluginFuncs& funcs) {
  mStream.url = mUrl.c_str();
  // NPAPI's length is 32 bits: a longer stream is one of unknown length.
  mStream.end = mOpenLength <= UINT32_MAX ? static_cast<uint32_t>(mOpenLength) : 0;
  mStream.notifyData = mNotifyData;
  mStream.headers = mOpenHeaders.empty() ? nullptr : mOpenHeaders.c_str();
  uint16_t type = NP_NORMAL;
  NPError error = funcs.newstream ? funcs.newstream(mNpp, const_cast<char*>("application/octet-stream"),
                                                    &mStream, 0, &type)
                                  : NPERR_GENERIC_ERROR;
  if (error != NPERR_NO_ERROR) {
    cancel();
    mFinished = true;
    if (mNotify && funcs.urlnotify) funcs.urlnotify(mNpp, mUrl.c_str(), NPRES_NETWORK_ERR, mNotifyData);
    return false;
  }
  mOpened = true;
  return true;
}

UrlFetch::Delivery UrlFetch::deliver(const NPPluginFuncs& funcs) {
  if (mFinished) return Delivery::Finished;
  takeQueued();
  if (!mOpened) {
    if (mReady.empty() && !mTransferEnded) return Delivery::WaitForData;
    if (mReady.empty() && !mComplete) {
      // Nothing arrived: no stream, only the notification.
      mFinished = true;
      if (mNotify && funcs.urlnotify) funcs.urlnotify(mNpp, mUrl.c_str(), NPRES_NETWORK_ERR, mNotifyData);
      return Delivery::Finished;
    }
    if (!openStream(funcs)) return Delivery::Finished;
  }
  while (!mReady.empty()) {
    const std::vector<char>& block = mReady.front();
    while (mReadyOffset < block.size()) {
      int32_t ready = funcs.writeready ? funcs.writeready(mNpp, &mStream) : 0;
      if (ready <= 0) return Delivery::PluginBusy;
      int32_t length = static_cast<int32_t>(std::min<size_t>(block.size() - mReadyOffset, kBlockBytes));
      if (ready < length) length = ready;
      int32_t taken = funcs.write(mNpp, &mStream, static_cast<int32_t>(mOffset), length,
                                  const_cast<char*>(block.data()) + mReadyOffset);
      if (taken < 0) {
        cancel();
        finish(funcs, NPRES_NETWORK_ERR);
        return Delivery::Finished;
      }
      if (taken == 0) return Delivery::PluginBusy;
      const size_t moved = static_cast<size_t>(std::min(taken, length));
      mReadyOffset += moved;
      mOffset += moved;
    }
    const size_t delivered = block.size();
    mReady.pop_front();
    mReadyOffset = 0;
    release(delivered);
  }
  if (!mTransferEnded) return Delivery::WaitForData;
  finish(funcs, mComplete ? NPRES_DONE : NPRES_NETWORK_ERR);
  return Delivery::Finished;
}

void UrlFetch::abort(const NPPluginFuncs& funcs) {
  cancel();
  if (mOpened && !mFinished) {
    finish(funcs, NPRES_USER_BREAK);
  } else if (!mFinished) {
    mFinished = true;
    if (mNotify && funcs.urlnotify) funcs.urlnotify(mNpp, mUrl.c_str(), NPRES_USER_BREAK, mNotifyData);
  }
}

void UrlFetch::finish(const NPPluginFuncs& funcs, NPReason reason) {
  mFinished = true;
  if (funcs.destroystream) funcs.destroystream(mNpp, &mStream, reason);
  if (mNotify && funcs.urlnotify) funcs.urlnotify(mNpp, mUrl.c_str(), reason, mNotifyData);
}

}  // namespace tlbrowser
