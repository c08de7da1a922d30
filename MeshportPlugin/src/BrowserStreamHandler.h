#pragma once

#include "SimpleStreamHelper.h"

#include <functional>

// The update archive's download handler: the kit's stream helper, which collects the archive in
// blocks of kBlockBytes and reports it whole to the completion callback, plus the download's
// progress as a whole percentage to the progress callback (which fires only on change). Logs
// each stream event under "download".
//
// Thread: the browser's main thread, where the kit delivers every stream event; both callbacks
// run there.
class BrowserStreamHandler : public FB::SimpleStreamHelper {
 public:
  static constexpr size_t kBlockBytes = 128 * 1024;

  using ProgressCallback = std::function<void(int percent)>;

  BrowserStreamHandler(FB::HttpCallback completion, ProgressCallback progress);
  ~BrowserStreamHandler() override;

  bool onStreamCreated(FB::BrowserStream* stream) override;
  bool onStreamDestroyed(FB::BrowserStream* stream) override;
  bool onStreamDataArrived(FB::BrowserStream* stream, const void* data, size_t length,
                           size_t offset, double percent) override;
  bool onStreamFailedOpen(FB::BrowserStream* stream) override;
  bool onStreamCompleted(FB::BrowserStream* stream, bool success) override;

 private:
  ProgressCallback mProgress;
};
