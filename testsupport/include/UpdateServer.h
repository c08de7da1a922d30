#pragma once

#include "ChildProcess.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace updatetest {

// A loopback HTTPS server (python3's http.server behind TLS) serving the files of one folder,
// with a certificate made for 127.0.0.1 at start; the test browser is told to trust it through
// caFile(). Some paths can be answered otherwise, as a hostile or broken server would: with a
// body that never ends, a redirect, or a body that stalls. The same is served over plain HTTP on
// a port of its own. Stopped (killed) by the destructor.
class HttpsServer {
 public:
  struct Routes {
    // Path ("/name") -> the length its endless body announces ("Content-Length"; 0: none).
    std::map<std::string, std::uint64_t> endless;
    // Path -> the address it redirects to (302), where "{https}" and "{http}" stand for the
    // server's own "https://127.0.0.1:<port>" and "http://127.0.0.1:<plain port>".
    std::map<std::string, std::string> redirects;
    // Paths that send their headers and 10 of the 1000 bytes they announce, then nothing.
    std::set<std::string> stalled;
  };

  // Serves `folder`, and the paths of `routes` as they say; `workFolder` receives the
  // certificate, its key, the server script and the counts of bytes sent.
  HttpsServer(const std::string& folder, const std::string& workFolder, const Routes& routes = {});
  ~HttpsServer() = default;
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  bool started() const { return mPort > 0; }
  // "https://127.0.0.1:<port>/" + `path`.
  std::string url(const std::string& path) const;
  // "http://127.0.0.1:<plain port>/" + `path`.
  std::string plainUrl(const std::string& path) const;
  const std::string& caFile() const { return mCertificate; }
  // A file that gets one line per GET request: the steady clock's seconds (CLOCK_MONOTONIC) when
  // it arrived, a blank and its path. A client may empty it between runs.
  const std::string& requestLog() const { return mRequestLog; }
  // Bytes of the endless body of `path` sent so far (every request for it together).
  std::uint64_t sent(const std::string& path) const;

 private:
  std::string mWorkFolder;
  std::string mCertificate;
  std::string mRequestLog;
  std::optional<tl::platform::ChildProcess> mProcess;
  int mPort = 0;
  int mPlainPort = 0;
};

}  // namespace updatetest
