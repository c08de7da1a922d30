#pragma once

#include "ArchiveDigest.h"
#include "ArchiveWriter.h"
#include "BrowserStream.h"
#include "ReplacingFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The update archive's download handler: hands each block as it arrives to an ArchiveWriter,
// which writes it to a file of its own beside the archive's path (the archive is never held whole
// in memory) and adds it to the archive's digest off this thread, so that the signature check
// after the last block needs no second pass over the file. Only a whole download is renamed onto
// the archive's path (ReplacingFile): a broker still unpacking an earlier archive from that path
// keeps the bytes it opened, and a failed or broken download leaves neither a part of itself
// there nor its own file. Reports the
// download's progress as a whole percentage to the progress callback, and the outcome once to
// the completion callback. A write or close of the file that fails makes the outcome WriteFailed
// even when the stream itself succeeds. A file that cannot be opened, and an archive that
// announces or brings more than the limit, end the stream at once (the file is the completion's
// to remove, if an earlier one lies there), so that a server can fill neither the disk nor the memory. Logs each stream event
// under "download".
//
// Thread: the browser's main thread, where the kit delivers every stream event; both callbacks
// run there.
class BrowserStreamHandler : public FB::BrowserStreamHandler {
 public:
  enum class Outcome {
    Saved,         // the whole stream reached the file, which is closed and at the path
    StreamFailed,  // the browser could not open the stream or it broke off
    TooLarge,      // the archive announced or brought more than the limit; the stream is ended
    CannotOpen,    // the file could not be opened; the stream is ended
    WriteFailed,   // the stream arrived, but the file could not be written or closed
  };
  // The most an archive may be: what the broker unpacks at most, so no larger archive could be
  // installed.
  static constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t{4} << 30;
  // `detail`: for CannotOpen and WriteFailed, what failed (with the system's reason). `digest`: for Saved, the
  // digest of every byte the stream delivered and the file received (nullopt otherwise).
  using Completion = std::function<void(Outcome outcome, const std::string& detail,
                                        const std::optional<tlupdate::Digest>& digest)>;
  using ProgressCallback = std::function<void(int percent)>;

  BrowserStreamHandler(std::string path, Completion completion, ProgressCallback progress,
                       std::uint64_t maxBytes = kMaxArchiveBytes);
  ~BrowserStreamHandler() override;

  bool onStreamCreated(FB::BrowserStream* stream) override;
  bool onStreamDestroyed(FB::BrowserStream* stream) override;
  bool onStreamDataArrived(FB::BrowserStream* stream, const void* data, size_t length,
                           size_t offset, double percent) override;
  bool onStreamFailedOpen(FB::BrowserStream* stream) override;
  bool onStreamCompleted(FB::BrowserStream* stream, bool success) override;

 private:
  // Opens the file once; false (the stream ended and CannotOpen reported) when it cannot be.
  bool openFile(FB::BrowserStream* stream);
  // Ends the stream at once with `outcome`: what is queued for the file is dropped.
  void endEarly(FB::BrowserStream* stream, Outcome outcome);
  void complete(Outcome outcome);

  std::string mPath;
  std::uint64_t mMaxBytes;
  std::uint64_t mReceived = 0;
  Completion mCompletion;  // emptied once called
  ProgressCallback mProgress;
  std::unique_ptr<ReplacingFile> mFile;    // from the stream's start (or its first block) on
  std::unique_ptr<ArchiveWriter> mWriter;  // writes to mFile; reset before it
  std::string mWriteError;  // empty while every write succeeded
};
