/*
 * Streams an update download into an ArchiveWriter over a ReplacingFile at mPath and runs the
 * completion at most once with the outcome, any failure text and, when saved, the digest. The file
 * opens on the first of stream creation, data or completion. Too many bytes, announced or
 * received, or a file that cannot be made ends the stream early.
 */
#include "BrowserStreamHandler.h"

#include "TLLogger.h"

#include <cstring>

namespace {
const char* const kCategory = "download";
}  // namespace

BrowserStreamHandler::BrowserStreamHandler(std::string path, Completion completion,
                                           ProgressCallback progress, std::uint64_t maxBytes)
    : mPath(std::move(path)), mMaxBytes(maxBytes), mCompletion(std::move(completion)),
      mProgress(std::move(progress)) {
  TL_INFO_LOG(kCategory, "");
}

BrowserStreamHandler::~BrowserStreamHandler() { TL_INFO_LOG(kCategory, ""); }

bool BrowserStreamHandler::onStreamCreated(FB::BrowserStream* stream) {
  TL_INFO_LOG(kCategory, "");
  if (stream != nullptr && stream->getLength() > mMaxBytes) {
    TL_ERROR_LOG(kCategory, "The update announces " << stream->getLength() << " bytes, more than the "
                                                    << mMaxBytes << " an update may be");
    endEarly(stream, Outcome::TooLarge);
    return false;
  }
  (void)openFile(stream);
  return false;
}

bool BrowserStreamHandler::onStreamDestroyed(FB::BrowserStream*) {
  TL_ERROR_LOG(kCategory, "");
  return false;
}

bool BrowserStreamHandler::onStreamDataArrived(FB::BrowserStream* stream, const void* data,
                                               size_t length, size_t, double percent) {
  if (!mCompletion) return false;  // ended early: the rest is not taken
  // Written as a subtraction so the sum cannot overflow, since mReceived never exceeds mMaxBytes:
  // with a maximum of 100 and 90 received, a 20-byte block is refused and a 10-byte one taken.
  if (length > mMaxBytes - mReceived) {
    TL_ERROR_LOG(kCategory, "The update brings more than the " << mMaxBytes << " bytes an update may be");
    endEarly(stream, Outcome::TooLarge);
    return false;
  }
  mReceived += length;
  if (mProgress) mProgress(static_cast<int>(percent));
  // On failure the stream has already been ended and the completion run, so later blocks stop at
  // the check above.
  if (!openFile(stream)) return false;
  if (length > 0) mWriter->append(data, length);
  return false;
}

bool BrowserStreamHandler::onStreamFailedOpen(FB::BrowserStream*) {
  TL_INFO_LOG(kCategory, "");
  complete(Outcome::StreamFailed);
  return false;
}

bool BrowserStreamHandler::onStreamCompleted(FB::BrowserStream* stream, bool success) {
  TL_INFO_LOG(kCategory, "");
  // An empty archive still makes a file.
  if (success && !openFile(stream)) return false;
  complete(success ? Outcome::Saved : Outcome::StreamFailed);
  return false;
}

bool BrowserStreamHandler::openFile(FB::BrowserStream* stream) {
  if (mWriter) return true;
  if (!mCompletion) return false;
  int error = 0;
  mFile = ReplacingFile::create(mPath, error);
  if (mFile) {
    mWriter = std::make_unique<ArchiveWriter>(mPath);
    if (mWriter->open(mFile->fd(), mWriteError)) return true;
    mWriter.reset();
    mFile.reset();
  } else {
    mWriteError = "cannot open " + mPath + " (" + std::strerror(error) + ")";
  }
  endEarly(stream, Outcome::CannotOpen);
  return false;
}

void BrowserStreamHandler::endEarly(FB::BrowserStream* stream, Outcome outcome) {
  if (stream != nullptr) stream->close();
  if (mWriter) mWriter->abandon();
  complete(outcome);
}

void BrowserStreamHandler::complete(Outcome outcome) {
  if (!mCompletion) return;
  std::optional<tlupdate::Digest> digest;
  // Only a Saved outcome finishes and commits; any other outcome leaves the writer and the file to
  // their destructors, which drop the pieces and remove the file.
  if (mWriter && outcome == Outcome::Saved) {
    tlupdate::Digest made{};
    if (mWriter->finish(made, mWriteError)) {
      int error = 0;
      if (mFile->commit(error)) {
        digest = made;
      } else {
        mWriteError = "cannot save " + mPath + " (" + std::strerror(error) + ")";
      }
    }
  }
  // A broken stream's rest is dropped, and its file removed, before the completion runs.
  mWriter.reset();
  // Reset after the writer, whose thread writes to this file's descriptor and has been joined by
  // then.
  mFile.reset();
  // A failed finish or commit turns Saved into WriteFailed.
  if (outcome == Outcome::Saved && !mWriteError.empty()) outcome = Outcome::WriteFailed;
  // Moved out before the call, so a callback that reaches this handler again finds no completion
  // and does nothing.
  Completion completion = std::move(mCompletion);
  mCompletion = nullptr;
  completion(outcome, mWriteError, digest);
}
