/*
 * Runs the plug-ins' URL requests: open() checks the address and starts a UrlFetch, whose worker
 * posts a delivery task onto the main loop under the requesting instance. deliver() hands the
 * available data to the plug-in through its functions and drops each fetch that has finished. When
 * the plug-in cannot take data, it asks again after a short pause. mFetches owns every fetch, and
 * each delivery first checks that its fetch is still there, because tasks and timers may outlast
 * it. Transfers are set up in the constructor and cleaned up only after every fetch is destroyed.
 */
#include "StreamLoader.h"

#include "MainLoop.h"
#include "UrlFetch.h"

#include <algorithm>
#include <chrono>

namespace tlbrowser {

namespace {
// A plug-in that cannot take data now is asked again after this pause.
constexpr auto kStreamRetry = std::chrono::milliseconds(10);
}  // namespace

StreamLoader::StreamLoader(MainLoop& loop, FuncsOf funcsOf, std::string caFile,
                           double stallSeconds, std::ostream& err)
    : mLoop(loop), mFuncsOf(std::move(funcsOf)), mCaFile(std::move(caFile)),
      mStallSeconds(stallSeconds), mErr(err) {
  UrlFetch::initTransfers();
}

StreamLoader::~StreamLoader() {
  mFetches.clear();
  UrlFetch::cleanupTransfers();
}

NPError StreamLoader::open(NPP npp, const char* url, const char* target, bool notify,
                           void* notifyData) {
  // An empty URL is invalid. Any target, meaning a window or frame to load into, is refused.
  if (url == nullptr || *url == '\0') return NPERR_INVALID_URL;
  if (target != nullptr) return NPERR_GENERIC_ERROR;
  std::string address = url;
  // Only file, http and https prefixes pass. rfind at position 0 is a prefix test.
  if (address.rfind("file://", 0) != 0 && address.rfind("http://", 0) != 0 &&
      address.rfind("https://", 0) != 0) {
    return NPERR_INVALID_URL;
  }
  auto fetch = std::make_unique<UrlFetch>(npp, address, notify, notifyData, mCaFile,
                                          mStallSeconds);
  UrlFetch* raw = fetch.get();
  mFetches.push_back(std::move(fetch));
  // The worker wakes the loop as data arrives; a destroyed instance's task is dropped there.
  raw->start([this, npp, raw]() { mLoop.post(npp, [this, raw]() { deliver(raw); }); });
  return NPERR_NO_ERROR;
}

// Each fetch of the instance is aborted with that plug-in's functions, then destroyed.
void StreamLoader::abort(NPP npp, const NPPluginFuncs& funcs) {
  for (auto it = mFetches.begin(); it != mFetches.end();) {
    if ((*it)->npp() == npp) {
      (*it)->abort(funcs);
      it = mFetches.erase(it);
    } else {
      ++it;
    }
  }
}

void StreamLoader::clear() { mFetches.clear(); }

void StreamLoader::deliver(UrlFetch* fetch, bool retry) {
  auto isThis = [fetch](const std::unique_ptr<UrlFetch>& f) { return f.get() == fetch; };
  // The fetch is already gone, after an abort, a clear or an earlier finish.
  if (std::find_if(mFetches.begin(), mFetches.end(), isThis) == mFetches.end()) return;
  // Only the retry's own call clears the flag, so wakes for new data in between do not schedule a
  // second retry.
  if (retry) fetch->setRetryScheduled(false);
  const NPPluginFuncs* funcs = mFuncsOf(fetch->npp());
  // No functions for the instance: nothing is delivered, and the fetch stays.
  if (funcs == nullptr) return;
  switch (fetch->deliver(*funcs)) {
    case UrlFetch::Delivery::Finished:
      if (!fetch->error().empty()) {
        mErr << "tl_plugin_browser: " << fetch->url() << ": " << fetch->error() << std::endl;
      }
      // The plug-in may have asked for more URLs meanwhile: found afresh.
      mFetches.erase(std::find_if(mFetches.begin(), mFetches.end(), isThis));
      break;
    case UrlFetch::Delivery::WaitForData:
      break;
    case UrlFetch::Delivery::PluginBusy:
      // At most one retry is pending per fetch.
      if (!fetch->retryScheduled()) {
        fetch->setRetryScheduled(true);
        mLoop.scheduleTimer(fetch->npp(), static_cast<uint32_t>(kStreamRetry.count()), false,
                            [this, fetch]() { deliver(fetch, true); });
      }
      break;
  }
}

}  // namespace tlbrowser
