#pragma once

#include "ArchiveDigest.h"
#include "ArchiveWriter.h"
#include "BrowserStream.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

// The update archive's download handler: hands each block as it arrives to an ArchiveWriter,
// which writes it to the archive file (the archive is never held whole in memory) and adds it to
// the archive's digest off this thread, so that the signature check after the last block needs
// no second pass over the file; reports the
// download's progress as a whole percentage to the progress callback, and the outcome once to
// the completion callback. A write or close of the file that fails makes the outcome WriteFailed
// even when the stream itself succeeds. Logs each stream event under "download".
//
// Thread: the browser's main thread, where the kit delivers every stream event; both callbacks
// run there.
class BrowserStreamHandler : public FB::BrowserStreamHandler {
 public:
  enum class Outcome {
    Saved,         // the whole stream reached the file, which is closed
    StreamFailed,  // the browser could not open the stream or it broke off
    WriteFailed,   // the stream arrived, but the file could not be opened, written or closed
  };
  // `detail`: for WriteFailed, what failed (with the system's reason). `digest`: for Saved, the
  // digest of every byte the stream delivered and the file received (nullopt otherwise).
  using Completion = std::function<void(Outcome outcome, const std::string& detail,
                                        const std::optional<tlupdate::Digest>& digest)>;
  using ProgressCallback = std::function<void(int percent)>;

  BrowserStreamHandler(std::string path, Completion completion, ProgressCallback progress);
  ~BrowserStreamHandler() override;

  bool onStreamCreated(FB::BrowserStream* stream) override;
  bool onStreamDestroyed(FB::BrowserStream* stream) override;
  bool onStreamDataArrived(FB::BrowserStream* stream, const void* data, size_t length,
                           size_t offset, double percent) override;
  bool onStreamFailedOpen(FB::BrowserStream* stream) override;
  bool onStreamCompleted(FB::BrowserStream* stream, bool success) override;

 private:
  void openFile();
  void complete(Outcome outcome);

  std::string mPath;
  Completion mCompletion;  // emptied once called
  ProgressCallback mProgress;
  std::unique_ptr<ArchiveWriter> mWriter;  // from the first block (or the end) on
  bool mOpenTried = false;
  std::string mWriteError;  // empty while every write succeeded
};
