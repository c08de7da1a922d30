#include "BrowserStreamHandler.h"

#include "TLLogger.h"

#include <cerrno>
#include <cstring>

namespace {
const char* const kCategory = "download";
// The browser's blocks are small (16 KB from a network); gathered to this size they reach the
// file in few writes.
constexpr size_t kFileBufferBytes = 1u << 20;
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
  if (mFile && length > 0) {
    if (std::fwrite(data, 1, length, mFile.get()) != length) {
      failWrite("write", errno);
    } else {
      mDigest.add(data, length);
    }
  }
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
  mFile.reset(std::fopen(mPath.c_str(), "wb"));
  if (!mFile) {
    failWrite("open", errno);
    return;
  }
  mBuffer.reset(new char[kFileBufferBytes]);
  (void)std::setvbuf(mFile.get(), mBuffer.get(), _IOFBF, kFileBufferBytes);
}

void BrowserStreamHandler::failWrite(const char* what, int error) {
  // The rest of the stream is still taken (and dropped), so that its end is reported as such.
  if (mWriteError.empty()) {
    mWriteError = std::string("cannot ") + what + " " + mPath + " (" + std::strerror(error) + ")";
  }
  mFile.reset();
}

void BrowserStreamHandler::complete(Outcome outcome) {
  if (!mCompletion) return;
  // The data reaches the disk only at the close: a full device shows there.
  if (mFile && std::fclose(mFile.release()) != 0) failWrite("close", errno);
  mFile.reset();
  if (outcome == Outcome::Saved && !mWriteError.empty()) outcome = Outcome::WriteFailed;
  std::optional<tlupdate::Digest> digest;
  tlupdate::Digest made{};
  if (outcome == Outcome::Saved && mDigest.finish(made)) digest = made;
  Completion completion = std::move(mCompletion);
  mCompletion = nullptr;
  completion(outcome, mWriteError, digest);
}
