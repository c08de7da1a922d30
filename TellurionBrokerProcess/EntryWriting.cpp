#include "EntryWriting.h"

#include "ArchiveFile.h"
#include "ExtractionFolder.h"
#include "OutputFile.h"
#include "ThreadSignalStack.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

namespace broker::extraction {

void EntryReport::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  output += formatLine(format, args);
  va_end(args);
}

void EntryReport::fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = formatLine(format, args);
  va_end(args);
  output += line;
  logError(stopLogText(line));
}

void EntryReport::refuseArchive(const std::string& why) {
  print(kRefusalOutput, why.c_str());
  logError(kRefusalLog + why);
}

namespace {

// Entry data moves through memory in pieces of this size, whatever the entry's size: large
// enough that a piece costs one read and one write, small enough to stay in the caches.
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
constexpr unsigned long kUnixAnyExecute = 0111;

// What the workers share: the entries, the order in which they take them, and the first entry
// (in archive order) known to have failed. A worker takes no entry after that one and leaves one
// it is unpacking as soon as it notices.
class SharedWork {
 public:
  SharedWork(std::vector<EntryJob>& jobs, std::size_t firstFailure, bool inArchiveOrder)
      : mJobs(jobs), mFirstFailure(firstFailure) {
    for (std::size_t i = 0; i < jobs.size() && i < firstFailure; ++i) {
      if (jobs[i].write) mOrder.push_back(i);
    }
    if (inArchiveOrder) return;
    std::stable_sort(mOrder.begin(), mOrder.end(), [&](std::size_t a, std::size_t b) {
      return jobs[a].header.info.uncompressed_size > jobs[b].header.info.uncompressed_size;
    });
  }

  std::size_t writeCount() const { return mOrder.size(); }
  EntryJob& job(std::size_t index) { return mJobs[index]; }

  // The next entry to unpack, or false when none is left before the first failure.
  bool take(std::size_t& index) {
    for (std::size_t claim = mNext.fetch_add(1); claim < mOrder.size(); claim = mNext.fetch_add(1)) {
      if (mOrder[claim] < firstFailure()) {
        index = mOrder[claim];
        return true;
      }
    }
    return false;
  }

  void failed(std::size_t index) {
    std::size_t known = mFirstFailure.load();
    while (index < known && !mFirstFailure.compare_exchange_weak(known, index)) {
    }
  }
  bool abandoned(std::size_t index) const { return firstFailure() < index; }
  std::size_t firstFailure() const { return mFirstFailure.load(); }

 private:
  std::vector<EntryJob>& mJobs;
  std::vector<std::size_t> mOrder;
  std::atomic<std::size_t> mNext{0};
  std::atomic<std::size_t> mFirstFailure;
};

// One worker's means: its own buffers (the archive is read with pread, so workers share no file
// position) and the entry at hand.
struct Worker {
  SharedWork* work = nullptr;
  platform::ArchiveFile* file = nullptr;
  const platform::ExtractionFolder* folder = nullptr;
  WorkerBuffers buffers;            // kBufferBytes each
  std::size_t index = 0;           // of the entry at hand
  EntryReport* report = nullptr;   // of the entry at hand
};

bool writeOut(Worker& w, platform::OutputFile& out, const EntryHeader& header, const char* data, std::size_t size) {
  int error = 0;
  if (out.write(data, size, error)) return true;
  w.report->print("error in writing extracted file\n");
  w.report->logError("Cannot write " + header.name + ": " + std::strerror(error));
  return false;
}

// Reads the next piece of the entry's data; false when it cannot, or when an earlier entry failed
// so that this one no longer counts.
bool readArchive(Worker& w, std::uint64_t offset, std::size_t size, std::size_t& got) {
  if (w.work->abandoned(w.index)) return false;
  int error = 0;
  std::int64_t n = w.file->readDirect(offset, w.buffers.input.get(), size, error);
  if (n <= 0) {
    w.report->fail("error %d with zipfile in unzReadCurrentFile\n", n < 0 ? UNZ_ERRNO : UNZ_EOF);
    return false;
  }
  got = static_cast<std::size_t>(n);
  return true;
}

// Copies a stored entry's data (at `offset` in the archive) into `out`, adding it to `crc`.
bool copyStored(Worker& w, const EntryHeader& header, std::uint64_t offset, platform::OutputFile& out, uLong& crc) {
  for (std::uint64_t left = header.info.uncompressed_size; left > 0;) {
    std::size_t got = 0;
    if (!readArchive(w, offset, static_cast<std::size_t>(std::min<std::uint64_t>(left, kBufferBytes)), got)) {
      return false;
    }
    crc = crc32(crc, reinterpret_cast<const Bytef*>(w.buffers.input.get()), static_cast<uInt>(got));
    if (!writeOut(w, out, header, w.buffers.input.get(), got)) return false;
    offset += got;
    left -= got;
  }
  return true;
}

struct InflateEnder {
  void operator()(z_stream* stream) const { inflateEnd(stream); }
};

// Inflates a deflated entry's data (at `offset` in the archive) into `out`, adding it to `crc`.
// The entry must produce exactly the size it declares: an entry that inflates beyond it is
// refused as soon as it passes it.
bool inflateEntry(Worker& w, const EntryHeader& header, std::uint64_t offset, platform::OutputFile& out, uLong& crc) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    w.report->fail("Error allocating memory\n");
    return false;
  }
  std::unique_ptr<z_stream, InflateEnder> ender(&stream);
  std::uint64_t inputLeft = header.info.compressed_size;
  std::uint64_t produced = 0;
  for (int status = Z_OK; status != Z_STREAM_END;) {
    if (stream.avail_in == 0) {
      std::size_t got = 0;
      if (inputLeft == 0) {
        w.report->fail("error %d with zipfile in unzReadCurrentFile\n", Z_DATA_ERROR);
        return false;
      }
      if (!readArchive(w, offset, static_cast<std::size_t>(std::min<std::uint64_t>(inputLeft, kBufferBytes)), got)) {
        return false;
      }
      offset += got;
      inputLeft -= got;
      stream.next_in = reinterpret_cast<Bytef*>(w.buffers.input.get());
      stream.avail_in = static_cast<uInt>(got);
    }
    stream.next_out = reinterpret_cast<Bytef*>(w.buffers.output.get());
    stream.avail_out = static_cast<uInt>(kBufferBytes);
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END && !(status == Z_BUF_ERROR && stream.avail_in == 0)) {
      w.report->fail("error %d with zipfile in unzReadCurrentFile\n", status);
      return false;
    }
    const std::size_t size = kBufferBytes - stream.avail_out;
    produced += size;
    if (produced > header.info.uncompressed_size) {
      w.report->refuseArchive("entry " + header.name + " inflates beyond its declared " +
                              std::to_string(header.info.uncompressed_size) + " bytes");
      return false;
    }
    crc = crc32(crc, reinterpret_cast<const Bytef*>(w.buffers.output.get()), static_cast<uInt>(size));
    if (!writeOut(w, out, header, w.buffers.output.get(), size)) return false;
  }
  if (produced != header.info.uncompressed_size) {
    w.report->fail("error %d with zipfile in unzReadCurrentFile\n", Z_DATA_ERROR);
    return false;
  }
  return true;
}

// Writes the entry at hand into its target; false after noting what failed.
bool writeEntry(Worker& w, const EntryJob& job) {
  const EntryHeader& header = job.header;
  EntryReport& report = *w.report;
  platform::OutputFile out;
  int error = 0;
  if (!out.open(*w.folder, job.target, error)) {
    report.print("error opening %s\n", header.name.c_str());
    report.logError("Cannot write " + job.target + ": " + std::strerror(error));
    return false;
  }
  report.print(" extracting: %s\n", header.name.c_str());
  uLong crc = crc32(0, nullptr, 0);
  bool copied = header.info.compression_method == kStored ? copyStored(w, header, job.offset, out, crc)
                                                          : inflateEntry(w, header, job.offset, out, crc);
  if (!copied) return false;
  if (crc != header.info.crc) {
    report.fail("error %d with zipfile in unzCloseCurrentFile\n", UNZ_CRCERROR);
    return false;
  }
  // A file's time is only worth setting when its data is whole; a failure here loses nothing.
  if (!out.setModificationTime(job.when, error)) {
    report.logWarning("Cannot set the time of " + job.target + ": " + std::strerror(error));
  }
  // The broker and the registration programs travel in the archive: without their execute
  // permission the installed version could not run its own next update.
  if (((header.info.external_fa >> 16) & kUnixAnyExecute) != 0 && !out.makeExecutable(error)) {
    report.print("error in writing extracted file\n");
    report.logError("Cannot make " + job.target + " executable: " + std::strerror(error));
    return false;
  }
  if (!out.close(error)) {
    report.print("error in writing extracted file\n");
    report.logError("Cannot write " + job.target + ": " + std::strerror(error));
    return false;
  }
  return true;
}

void runWorker(Worker& w) {
  std::size_t index = 0;
  while (w.work->take(index)) {
    EntryJob& job = w.work->job(index);
    w.index = index;
    w.report = &job.report;
    if (!writeEntry(w, job)) w.work->failed(index);
  }
}

// The threads that unpack beside the calling one; joined when it ends, whatever happened.
class WorkerThreads {
 public:
  WorkerThreads() = default;
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  ~WorkerThreads() {
    for (std::thread& thread : mThreads) thread.join();
  }
  // False when the system has no thread to give: the others do the work.
  bool start(Worker& worker) {
    try {
      mThreads.push_back(tl::platform::startThread<std::thread>([&worker] { runWorker(worker); }));
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

 private:
  std::vector<std::thread> mThreads;
};

}  // namespace

bool WorkerBuffers::allocate() {
  input.reset(new (std::nothrow) char[kBufferBytes]);
  output.reset(new (std::nothrow) char[kBufferBytes]);
  return input && output;
}

std::size_t unpackEntries(std::vector<EntryJob>& jobs, std::size_t firstFailure, platform::ArchiveFile& file,
                          const platform::ExtractionFolder& folder, WorkerBuffers first, std::size_t workerCount, bool inArchiveOrder) {
  SharedWork work(jobs, firstFailure, inArchiveOrder);
  workerCount = std::max<std::size_t>(1, std::min(workerCount, work.writeCount()));
  std::vector<Worker> workers(workerCount);
  workers[0].buffers = std::move(first);
  for (Worker& w : workers) {
    w.work = &work;
    w.file = &file;
    w.folder = &folder;
  }
  {
    WorkerThreads threads;
    for (std::size_t i = 1; i < workers.size() && workers[i].buffers.allocate() && threads.start(workers[i]); ++i) {
    }
    runWorker(workers[0]);
  }
  return work.firstFailure();
}

}  // namespace broker::extraction
