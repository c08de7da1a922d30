#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// Fetches a proxy script: an http, https or file URL, or a bare local path. Always direct (a
// proxy script must not be fetched through the proxy it is meant to find).
struct DownloadResult {
  bool ok = false;        // a complete body arrived (HTTP status 200 for http/https)
  int curlCode = 0;       // the CURLcode of the transfer (0 on success)
  long status = 0;        // HTTP status, 0 for file transfers or when none arrived
  std::string error;      // why it failed, for the log
  std::string body;
};

// Blocks the calling thread for at most `limit`. A script above maxBytes fails the download.
DownloadResult downloadScript(const std::string& location, size_t maxBytes,
                              std::chrono::milliseconds limit);
