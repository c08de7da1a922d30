#include "BrowserStreamHandler.h"

#include "TLLogger.h"

namespace {
const char* const kCategory = "download";
}

BrowserStreamHandler::BrowserStreamHandler(FB::HttpCallback completion, ProgressCallback progress)
    : FB::SimpleStreamHelper(std::move(completion), kBlockBytes), mProgress(std::move(progress)) {
  TL_INFO_LOG(kCategory, "");
}

BrowserStreamHandler::~BrowserStreamHandler() { TL_INFO_LOG(kCategory, ""); }

bool BrowserStreamHandler::onStreamCreated(FB::BrowserStream* stream) {
  TL_INFO_LOG(kCategory, "");
  return FB::SimpleStreamHelper::onStreamCreated(stream);
}

bool BrowserStreamHandler::onStreamDestroyed(FB::BrowserStream* stream) {
  TL_ERROR_LOG(kCategory, "");
  return FB::SimpleStreamHelper::onStreamDestroyed(stream);
}

bool BrowserStreamHandler::onStreamDataArrived(FB::BrowserStream* stream, const void* data,
                                               size_t length, size_t offset, double percent) {
  if (mProgress) mProgress(static_cast<int>(percent));
  return FB::SimpleStreamHelper::onStreamDataArrived(stream, data, length, offset, percent);
}

bool BrowserStreamHandler::onStreamFailedOpen(FB::BrowserStream* stream) {
  TL_INFO_LOG(kCategory, "");
  return FB::SimpleStreamHelper::onStreamFailedOpen(stream);
}

bool BrowserStreamHandler::onStreamCompleted(FB::BrowserStream* stream, bool success) {
  TL_INFO_LOG(kCategory, "");
  return FB::SimpleStreamHelper::onStreamCompleted(stream, success);
}
