#include "BrowserStreamHandler.h"

#include "TLLogger.h"

namespace {
const char* const kCategory = "download";
}  // namespace

BrowserStreamHandler::BrowserStreamHandler(std::string path, Completion completion,
                                           ProgressCallback progress)
    : mPath(std::move(path)), mCompletion(std::move(completion)), mProgress(std::move(progress)) {
  TL_INFO_LOG(kCategory, "");
}

BrowserStreamHandler::~BrowserStreamHandler() { TL_INFO_LOG(kCategory, ""); }

bool BrowserStreamHandler::onStreamCreated(FB::BrowserStream*) {
  TL_INFO_LOG(kCategory, "");
  openFile();
  return false;
}

bool BrowserStreamHandler::onStreamDestroyed(FB::BrowserStream*) {
  TL_ERROR_LOG(kCategory, "");
  return false;
}

bool BrowserStreamHandler::onStreamDataArrived(FB::BrowserStream*, const void* data, size_t length,
                                               size_t, double percent) {
  if (mProgress) mProgress(static_cast<int>(percent));
  openFile();
  if (mWriter && length > 0) mWriter->append(data, length);
  return false;
}

bool BrowserStreamHandler::onStreamFailedOpen(FB::BrowserStream*) {
  TL_INFO_LOG(kCategory, "");
  complete(Outcome::StreamFailed);
  return false;
}

bool BrowserStreamHandler::onStreamCompleted(FB::BrowserStream*, bool success) {
  TL_INFO_LOG(kCategory, "");
  if (success) openFile();  // an empty archive still makes a file
  complete(success ? Outcome::Saved : Outcome::StreamFailed);
  return false;
}

void BrowserStreamHandler::openFile() {
  if (mOpenTried) return;
  mOpenTried = true;
  mWriter = std::make_unique<ArchiveWriter>(mPath);
  if (!mWriter->open(mWriteError)) mWriter.reset();
}

void BrowserStreamHandler::complete(Outcome outcome) {
  if (!mCompletion) return;
  std::optional<tlupdate::Digest> digest;
  if (mWriter && outcome == Outcome::Saved) {
    tlupdate::Digest made{};
    if (mWriter->finish(made, mWriteError)) digest = made;
  }
  mWriter.reset();  // a broken stream's rest is dropped; its file is removed by the completion
  if (outcome == Outcome::Saved && !mWriteError.empty()) outcome = Outcome::WriteFailed;
  Completion completion = std::move(mCompletion);
  mCompletion = nullptr;
  completion(outcome, mWriteError, digest);
}
