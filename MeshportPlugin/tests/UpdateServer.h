#pragma once

#include "ChildProcess.h"

#include <optional>
#include <string>

namespace updatetest {

// A loopback HTTPS server (python3's http.server behind TLS) serving the files of one folder,
// with a certificate made for 127.0.0.1 at start; the test browser is told to trust it through
// caFile(). Stopped (killed) by the destructor.
class HttpsServer {
 public:
  // Serves `folder`; `workFolder` receives the certificate, its key and the server script.
  HttpsServer(const std::string& folder, const std::string& workFolder);
  ~HttpsServer() = default;
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  bool started() const { return mPort > 0; }
  // "https://127.0.0.1:<port>/" + `path`.
  std::string url(const std::string& path) const;
  const std::string& caFile() const { return mCertificate; }
  // A file that gets one line per GET request: the steady clock's seconds (CLOCK_MONOTONIC) when
  // it arrived, a blank and its path. A client may empty it between runs.
  const std::string& requestLog() const { return mRequestLog; }

 private:
  std::string mCertificate;
  std::string mRequestLog;
  std::optional<tl::platform::ChildProcess> mProcess;
  int mPort = 0;
};

}  // namespace updatetest
