#include "UrlFetch.h"

#include "URI.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace tlbrowser {

namespace {
// Bytes offered to the plug-in per NPP_Write: small enough that a large file arrives in many
// blocks, as from a network.
constexpr int32_t kBlockBytes = 16 * 1024;
// The most an announced length makes the fetch set aside at once: a server's header alone must
// not make the browser allocate without bound.
constexpr unsigned long long kMaxReservedBytes = 1ull << 30;
// A transfer that never connects must not hold a page forever.
constexpr long kConnectTimeoutSeconds = 10;

}  // namespace

void UrlFetch::initTransfers() { curl_global_init(CURL_GLOBAL_DEFAULT); }

void UrlFetch::cleanupTransfers() { curl_global_cleanup(); }

UrlFetch::UrlFetch(NPP npp, std::string url, bool notify, void* notifyData, std::string caFile)
    : mNpp(npp), mUrl(std::move(url)), mNotify(notify), mNotifyData(notifyData),
      mCaFile(std::move(caFile)) {}

void UrlFetch::start(std::function<void()> done) {
  mDone = std::move(done);
  mWorker = std::thread([this]() { fetch(); });
}

UrlFetch::~UrlFetch() {
  mCancel = true;
  if (mWorker.joinable()) mWorker.join();
}

void UrlFetch::fetch() {
  if (mUrl.rfind("file://", 0) == 0) {
    fetchFile();
  } else if (mUrl.rfind("http://", 0) == 0 || mUrl.rfind("https://", 0) == 0) {
    fetchHttp();
  } else {
    mError = "unsupported address";
  }
  mDone();
}

void UrlFetch::fetchFile() {
  std::string path = FB::URI::url_decode(mUrl.substr(std::string("file://").size()));
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    mError = "cannot open " + path;
    return;
  }
  mData.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
    fetch->mData.insert(fetch->mData.end(), data, data + size * count);
    return size * count;
  };
  auto onHeader = [](char* data, size_t size, size_t count, void* self) -> size_t {
    auto* fetch = static_cast<UrlFetch*>(self);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // A new status line (after a redirect or "100 Continue") starts the headers afresh.
    if (line.rfind("HTTP/", 0) == 0) fetch->mHeaders.clear();
    if (!line.empty()) fetch->mHeaders += line + "\n";
    fetch->reserveFor(line);
    return size * count;
  };
  auto onProgress = [](void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
    return static_cast<UrlFetch*>(self)->mCancel.load() ? 1 : 0;
  };
  curl_easy_setopt(curl.get(), CURLOPT_URL, mUrl.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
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
  if (code != CURLE_OK) {
    mError = curl_easy_strerror(code);
  } else if (status >= 400) {
    // As browsers do for plug-ins that do not ask for all streams: an HTTP error is no stream.
    mError = "HTTP status " + std::to_string(status);
    mData.clear();
  } else {
    mComplete = true;
  }
}

void UrlFetch::reserveFor(const std::string& headerLine) {
  // The announced length lets the body arrive in one allocation instead of being copied at each
  // growth; a length beyond the limit is not believed (the body still arrives, just grown).
  static const std::string kName = "content-length:";
  if (headerLine.size() <= kName.size()) return;
  for (std::size_t i = 0; i < kName.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(headerLine[i])) != kName[i]) return;
  }
  const unsigned long long length = std::strtoull(headerLine.c_str() + kName.size(), nullptr, 10);
  if (length > 0 && length <= kMaxReservedBytes) mData.reserve(static_cast<std::size_t>(length));
}

bool UrlFetch::deliver(const NPPluginFuncs& funcs) {
  if (mFinished) return true;
  if (!mOpened) {
    if (!mComplete && mData.empty()) {
      // Nothing arrived: no stream, only the notification.
      mFinished = true;
      if (mNotify && funcs.urlnotify) funcs.urlnotify(mNpp, mUrl.c_str(), NPRES_NETWORK_ERR, mNotifyData);
      return true;
    }
    mStream.url = mUrl.c_str();
    mStream.end = mComplete ? static_cast<uint32_t>(mData.size()) : 0;
    mStream.notifyData = mNotifyData;
    mStream.headers = mHeaders.empty() ? nullptr : mHeaders.c_str();
    uint16_t type = NP_NORMAL;
    NPError error = funcs.newstream ? funcs.newstream(mNpp, const_cast<char*>("application/octet-stream"),
                                                      &mStream, 0, &type)
                                    : NPERR_GENERIC_ERROR;
    if (error != NPERR_NO_ERROR) {
      mFinished = true;
      if (mNotify && funcs.urlnotify) funcs.urlnotify(mNpp, mUrl.c_str(), NPRES_NETWORK_ERR, mNotifyData);
      return true;
    }
    mOpened = true;
  }
  while (mOffset < mData.size()) {
    int32_t ready = funcs.writeready ? funcs.writeready(mNpp, &mStream) : 0;
    if (ready <= 0) return false;  // the plug-in asks us to come back later
    int32_t length = static_cast<int32_t>(std::min<size_t>(mData.size() - mOffset, kBlockBytes));
    if (ready < length) length = ready;
    int32_t taken = funcs.write(mNpp, &mStream, static_cast<int32_t>(mOffset), length,
                                mData.data() + mOffset);
    if (taken < 0) {
      finish(funcs, NPRES_NETWORK_ERR);
      return true;
    }
    if (taken == 0) return false;
    mOffset += static_cast<size_t>(std::min(taken, length));
  }
  finish(funcs, mComplete ? NPRES_DONE : NPRES_NETWORK_ERR);
  return true;
}

void UrlFetch::abort(const NPPluginFuncs& funcs) {
  mCancel = true;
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
