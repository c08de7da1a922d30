#pragma once

#include "EntryChecks.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace broker::platform {
class ArchiveFile;
class ExtractionFolder;
}

// Writing the prepared entries' data into their files, on up to kMaxWorkers threads (the calling
// one among them), all joined before unpackEntries() returns. Part of the extraction
// (ArchiveExtractor.h).
namespace broker::extraction {

// At most this many threads unpack files: a few already keep the file system's own locks busy,
// and the user's programs keep the rest of the machine.
constexpr std::size_t kMaxWorkers = 4;

// What one entry has to say: its lines for standard output and for the log. Entries are unpacked
// on several threads, so each keeps its lines until all are done; they are then given in archive
// order, up to the first entry that failed, as one thread unpacking entry after entry would give
// them.
struct EntryReport {
  std::string output;
  struct LogLine {
    bool error;  // else a warning
    std::string text;
  };
  std::vector<LogLine> logs;

  __attribute__((format(printf, 2, 3))) void print(const char* format, ...);
  // Prints the line that says why the extraction stops there, and logs it as an error.
  __attribute__((format(printf, 2, 3))) void fail(const char* format, ...);
  void logError(std::string text) { logs.push_back({true, std::move(text)}); }
  void logWarning(std::string text) { logs.push_back({false, std::move(text)}); }
  void refuseArchive(const std::string& why);
};

// One entry of the archive, as the single-threaded pass over the headers leaves it for the
// workers.
struct EntryJob {
  EntryHeader header;
  std::string target;        // relative path below the extraction folder
  std::uint64_t offset = 0;  // where its data starts in the archive
  std::time_t when = 0;      // its time, converted once here: mktime is not for several threads
  bool write = false;        // a file to unpack (folders are made before the workers start)
  EntryReport report;
};


// The two buffers of one worker, taken before the entries are prepared so that a lack of memory
// ends the extraction before anything is written.
struct WorkerBuffers {
  std::unique_ptr<char[]> input;   // compressed data
  std::unique_ptr<char[]> output;  // inflated data
  [[nodiscard]] bool allocate();
};

// Unpacks the prepared entries before `firstFailure` from `file`; answers the first entry that
// failed (in archive order), or jobs.size(). `first` serves the calling thread. Entries are taken
// largest first, so that no worker is left with a large entry while the others are idle, unless
// `inArchiveOrder` (then on one worker, as when two entries write one file: the later must win).
// The entries' targets are relative to `folder`.
[[nodiscard]] std::size_t unpackEntries(std::vector<EntryJob>& jobs, std::size_t firstFailure,
                                        platform::ArchiveFile& file, const platform::ExtractionFolder& folder,
                                        WorkerBuffers first, std::size_t workerCount, bool inArchiveOrder);

}  // namespace broker::extraction
