#pragma once

#include "NPApi.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tlbrowser {

class MainLoop;
class UrlFetch;

// The URL requests of the plug-ins (NPN_GetURL, NPN_GetURLNotify): one UrlFetch each, whose data
// reaches its plug-in as a stream on the main thread. Main thread; the fetchers' workers only
// post to the loop. Holds the transfer library's process-wide set-up for its lifetime.
class StreamLoader {
 public:
  // The plug-in functions of the live instance `npp`; null once it is destroyed.
  using FuncsOf = std::function<const NPPluginFuncs*(NPP npp)>;

  // `loop` must outlive the loader. `caFile` and `stallSeconds` as UrlFetch takes them; failed
  // transfers are reported to `err`.
  StreamLoader(MainLoop& loop, FuncsOf funcsOf, std::string caFile, double stallSeconds,
               std::ostream& err);
  ~StreamLoader();
  StreamLoader(const StreamLoader&) = delete;
  StreamLoader& operator=(const StreamLoader&) = delete;

  // Starts fetching `url` for the live instance `npp`: file://, http:// and https:// only, and
  // no target (there are no frames or windows to load into).
  NPError open(NPP npp, const char* url, const char* target, bool notify, void* notifyData);
  // The instance goes away: its open streams end (NPRES_USER_BREAK) and its fetches are dropped.
  void abort(NPP npp, const NPPluginFuncs& funcs);
  // Drops every fetch (cancelling and joining its worker).
  void clear();

 private:
  // Hands a fetch's new data to its plug-in; `retry`: called by the retry timer of a plug-in
  // that asked to wait.
  void deliver(UrlFetch* fetch, bool retry = false);

  MainLoop& mLoop;
  const FuncsOf mFuncsOf;
  const std::string mCaFile;
  const double mStallSeconds;
  std::ostream& mErr;
  std::vector<std::unique_ptr<UrlFetch>> mFetches;
};

}  // namespace tlbrowser
