#include "ArchiveExtractor.h"

#include "ArchiveFile.h"
#include "ExitCodes.h"
#include "OutputFile.h"
#include "TLLogger.h"

#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;

namespace broker {
namespace {

constexpr const char* kCategory = "update";
// Entry data moves through memory in pieces of this size, whatever the entry's size: large
// enough that a piece costs one read and one write, small enough to stay in the caches.
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
// Longer names are not part of the archive format we produce; refusing them keeps the name
// buffer fixed.
constexpr std::size_t kMaxEntryNameBytes = 255;
// Unix file-type bits that zip tools keep in the high half of the external attributes.
constexpr unsigned long kUnixTypeMask = 0170000;
constexpr unsigned long kUnixSymlink = 0120000;
constexpr unsigned long kUnixAnyExecute = 0111;
// General-purpose flag bit 0: the entry is encrypted.
constexpr unsigned long kEncryptedFlag = 0x1;
// The two compression methods that zip tools write and we unpack.
constexpr unsigned long kStored = 0;
constexpr unsigned long kDeflated = Z_DEFLATED;
// At most this many threads unpack files: a few already keep the file system's own locks busy,
// and the user's programs keep the rest of the machine.
constexpr std::size_t kMaxWorkers = 4;

struct ArchiveCloser {
  void operator()(void* file) const { unzClose(file); }
};
using ArchiveHandle = std::unique_ptr<void, ArchiveCloser>;

// minizip reads the archive's headers through these callbacks, each read served by the
// ArchiveFile's window: minizip's own stdio layer seeks before every read.
struct ArchiveCursor {
  platform::ArchiveFile* file = nullptr;  // must outlive the minizip handle
  std::uint64_t position = 0;
  int error = 0;  // errno of the last failed read
};

voidpf ZCALLBACK openCursor(voidpf opaque, const void* /*path*/, int mode) {
  return (mode & ZLIB_FILEFUNC_MODE_WRITE) != 0 ? nullptr : opaque;
}

uLong ZCALLBACK readCursor(voidpf /*opaque*/, voidpf stream, void* data, uLong size) {
  auto* cursor = static_cast<ArchiveCursor*>(stream);
  std::int64_t got = cursor->file->readAt(cursor->position, data, size, cursor->error);
  if (got <= 0) return 0;
  cursor->position += static_cast<std::uint64_t>(got);
  return static_cast<uLong>(got);
}

uLong ZCALLBACK writeCursor(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK tellCursor(voidpf /*opaque*/, voidpf stream) {
  return static_cast<ArchiveCursor*>(stream)->position;
}

long ZCALLBACK seekCursor(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin) {
  auto* cursor = static_cast<ArchiveCursor*>(stream);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: cursor->position = offset; return 0;
    case ZLIB_FILEFUNC_SEEK_CUR: cursor->position += offset; return 0;
    case ZLIB_FILEFUNC_SEEK_END: cursor->position = cursor->file->size() + offset; return 0;
    default: return -1;
  }
}

int ZCALLBACK closeCursor(voidpf, voidpf) { return 0; }

int ZCALLBACK errorCursor(voidpf /*opaque*/, voidpf stream) {
  return static_cast<ArchiveCursor*>(stream)->error;
}

struct EntryHeader {
  unz_file_info64 info{};
  std::string name;
};

// Reads the current entry's header; answers minizip's error code, UNZ_OK on success.
int readHeader(unzFile archive, EntryHeader& header) {
  char nameBuffer[kMaxEntryNameBytes + 1] = {};
  int err = unzGetCurrentFileInfo64(archive, &header.info, nameBuffer, sizeof(nameBuffer), nullptr,
                                    0, nullptr, 0);
  if (err != UNZ_OK) return err;
  // Kept with its length, so a NUL byte inside the name stays visible to the checks.
  std::size_t stored = header.info.size_filename;
  if (stored > kMaxEntryNameBytes) stored = kMaxEntryNameBytes;
  header.name.assign(nameBuffer, stored);
  return UNZ_OK;
}

bool isFolderEntry(const std::string& name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Why an entry must not be unpacked, or nullptr when it may.
const char* refusalReason(const EntryHeader& header) {
  if (header.info.size_filename > kMaxEntryNameBytes) return "name longer than 255 bytes";
  if ((header.info.flag & kEncryptedFlag) != 0) return "encrypted entry";
  if (((header.info.external_fa >> 16) & kUnixTypeMask) == kUnixSymlink) return "symbolic link";
  if (header.info.compression_method != kStored && header.info.compression_method != kDeflated) {
    return "unsupported compression method";
  }
  if (header.info.compression_method == kStored &&
      header.info.compressed_size != header.info.uncompressed_size) {
    return "stored entry whose two sizes differ";
  }
  std::optional<std::string> relative = safeEntryPath(header.name);
  if (!relative) return "leads outside the extraction folder";
  if (relative->empty() && !isFolderEntry(header.name)) return "names the extraction folder";
  return nullptr;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b
             ? std::numeric_limits<std::uint64_t>::max()
             : a * b;
}

// Every entry is checked before the first byte is written, so a hostile archive leaves the
// extraction folder exactly as it was. Adds up the sizes the entries declare in `declaredBytes`.
bool checkAllEntries(unzFile archive, std::uint64_t& declaredBytes) {
  declaredBytes = 0;
  for (int err = unzGoToFirstFile(archive); err != UNZ_END_OF_LIST_OF_FILE;
       err = unzGoToNextFile(archive)) {
    if (err != UNZ_OK) {
      std::printf("error %d with zipfile in unzGoToNextFile\n", err);
      return false;
    }
    EntryHeader header;
    if (int headerErr = readHeader(archive, header); headerErr != UNZ_OK) {
      std::printf("error %d with zipfile in unzGetCurrentFileInfo\n", headerErr);
      return false;
    }
    if (const char* reason = refusalReason(header)) {
      std::printf("refusing entry %s: %s\n", header.name.c_str(), reason);
      TL_ERROR_LOG(kCategory, "Refusing archive entry " << header.name << ": " << reason);
      return false;
    }
    declaredBytes = saturatingAdd(declaredBytes, header.info.uncompressed_size);
  }
  return true;
}

// A refused archive is named so on standard output and in the log, whether the whole archive or
// one entry's data gives the reason.
constexpr const char* kRefusalOutput = "refusing archive: %s\n";
constexpr const char* kRefusalLog = "Refusing the archive: ";

void refuseArchive(const std::string& why) {
  std::printf(kRefusalOutput, why.c_str());
  TL_ERROR_LOG(kCategory, kRefusalLog << why);
}

// The declared total against the limits and the free space of the working folder (`folder`,
// named in the messages). Each entry is later held
// to its declared size while it inflates, so the data actually written stays within the same
// bounds.
bool checkTotalSize(std::uint64_t declaredBytes, std::uint64_t archiveBytes, const std::string& folder,
                    const ExtractionLimits& limits) {
  const std::uint64_t budget =
      std::min(limits.maxTotalBytes, saturatingMultiply(limits.maxExpansion, archiveBytes));
  if (declaredBytes > budget) {
    refuseArchive("it unpacks to " + std::to_string(declaredBytes) + " bytes, over the limit of " +
                  std::to_string(budget) + " for an archive of " + std::to_string(archiveBytes));
    return false;
  }
  std::error_code ec;
  const fs::space_info space = fs::space(".", ec);
  if (ec) {
    refuseArchive("the free space in " + folder + " is unknown: " + ec.message());
    return false;
  }
  if (space.available < saturatingAdd(declaredBytes, limits.minFreeBytesLeft)) {
    refuseArchive("its " + std::to_string(declaredBytes) + " bytes would leave less than " +
                  std::to_string(limits.minFreeBytesLeft) + " bytes free in " + folder);
    return false;
  }
  return true;
}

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

  __attribute__((format(printf, 2, 3))) void print(const char* format, ...) {
    char line[kMaxEntryNameBytes + 128];
    va_list args;
    va_start(args, format);
    const int size = std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (size > 0) output.append(line, std::min(static_cast<std::size_t>(size), sizeof(line) - 1));
  }
  void logError(std::string text) { logs.push_back({true, std::move(text)}); }
  void logWarning(std::string text) { logs.push_back({false, std::move(text)}); }
  void refuseArchive(const std::string& why) {
    print(kRefusalOutput, why.c_str());
    logError(kRefusalLog + why);
  }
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

// The pass over the headers: minizip's handle, and what is known of the target tree.
struct Preparation {
  unzFile archive = nullptr;
  // Folders (relative, "/"-separated) made or found, so each is made once, not once per entry.
  std::unordered_set<std::string> folders;
  // Files that earlier entries will write: a folder level of that name fails as it would once
  // the file exists.
  std::unordered_set<std::string> files;
  bool repeatedTarget = false;  // two entries write the same file
  // Entry times by their DOS date and time: converting one asks the time-zone file each time.
  std::unordered_map<uLong, std::time_t> times;
};

// The entry's DOS date and time, read as local time.
std::time_t entryTime(Preparation& p, const unz_file_info64& info) {
  auto known = p.times.find(info.dosDate);
  if (known != p.times.end()) return known->second;
  std::tm local{};
  local.tm_year = static_cast<int>(info.tmu_date.tm_year) - 1900;
  local.tm_mon = static_cast<int>(info.tmu_date.tm_mon);
  local.tm_mday = static_cast<int>(info.tmu_date.tm_mday);
  local.tm_hour = static_cast<int>(info.tmu_date.tm_hour);
  local.tm_min = static_cast<int>(info.tmu_date.tm_min);
  local.tm_sec = static_cast<int>(info.tmu_date.tm_sec);
  local.tm_isdst = -1;
  std::time_t when = std::mktime(&local);
  p.times.emplace(info.dosDate, when);
  return when;
}

// Makes the folder levels of `relative`, its last level only when `includingLast`. The names were
// checked (no "..", no absolute path) and the extraction folder is new and ours, holding no link
// that could lead elsewhere, so the levels are joined as text.
bool makeFolders(Preparation& p, EntryReport& report, const std::string& relative, bool includingLast) {
  std::size_t end = includingLast ? relative.size() : relative.rfind('/');
  if (end == std::string::npos || end == 0) return true;
  for (std::size_t slash = relative.find('/'); ; slash = relative.find('/', slash + 1)) {
    const std::size_t levelEnd = std::min(slash, end);
    std::string level = relative.substr(0, levelEnd);
    if (p.folders.count(level) == 0) {
      std::error_code ec;
      const bool isFile = p.files.count(level) != 0;
      if (!isFile) fs::create_directory(level, ec);
      if (isFile || ec) {
        report.print("couldn't create directory %s\n", level.c_str());
        return false;
      }
      p.folders.insert(std::move(level));
    }
    if (levelEnd == end) return true;
  }
}

// Reads the current entry's header, makes its folders and finds where its data starts; false
// after noting what failed (the entry is then the last one the extraction reaches).
bool prepareEntry(Preparation& p, EntryJob& job) {
  EntryReport& report = job.report;
  if (int err = readHeader(p.archive, job.header); err != UNZ_OK) {
    report.print("error %d with zipfile in unzGetCurrentFileInfo\n", err);
    return false;
  }
  const EntryHeader& header = job.header;
  std::optional<std::string> relative = safeEntryPath(header.name);
  if (!relative || refusalReason(header) != nullptr) return false;  // checked before; belt and braces
  job.target = std::move(*relative);
  if (isFolderEntry(header.name)) {
    report.print("creating directory: %s\n", header.name.c_str());
    // A folder that cannot be made here is made, or reported, by the first file inside it.
    makeFolders(p, report, job.target, /*includingLast=*/true);
    return true;
  }
  // Opening (raw: minizip inflates nothing) reads and checks the entry's local header, which
  // tells where its data starts; the data is read by a worker, in large pieces, and its checksum
  // checked there.
  int err = unzOpenCurrentFile3(p.archive, nullptr, nullptr, /*raw=*/1, nullptr);
  if (err != UNZ_OK) {
    report.print("error %d with zipfile in unzOpenCurrentFilePassword\n", err);
    return false;
  }
  job.offset = unzGetCurrentFileZStreamPos64(p.archive);
  const bool madeFolders = makeFolders(p, report, job.target, /*includingLast=*/false);
  if (!madeFolders) report.print("error opening %s\n", header.name.c_str());
  err = unzCloseCurrentFile(p.archive);
  if (err != UNZ_OK) {
    report.print("error %d with zipfile in unzCloseCurrentFile\n", err);
    return false;
  }
  if (!madeFolders) return false;
  job.when = entryTime(p, header.info);
  job.write = true;
  if (!p.files.insert(job.target).second) p.repeatedTarget = true;
  return true;
}

// Reads every header in archive order and makes every folder, on the calling thread. Answers the
// entries up to and including the first that failed; `failed` tells whether one did.
std::vector<EntryJob> prepareEntries(unzFile archive, bool& failed, bool& repeatedTarget) {
  Preparation p;
  p.archive = archive;
  std::vector<EntryJob> jobs;
  failed = false;
  for (int err = unzGoToFirstFile(archive); err != UNZ_END_OF_LIST_OF_FILE; err = unzGoToNextFile(archive)) {
    jobs.emplace_back();
    if (err != UNZ_OK) {
      jobs.back().report.print("error %d with zipfile in unzGoToNextFile\n", err);
      failed = true;
      break;
    }
    if (!prepareEntry(p, jobs.back())) {
      failed = true;
      break;
    }
  }
  repeatedTarget = p.repeatedTarget;
  return jobs;
}

// What the workers share: the entries, the order in which they take them, and the first entry
// (in archive order) known to have failed. A worker takes no entry after that one and leaves one
// it is unpacking as soon as it notices.
class SharedWork {
 public:
  SharedWork(std::vector<EntryJob>& jobs, std::size_t firstFailure) : mJobs(jobs), mFirstFailure(firstFailure) {
    // Largest first, so that no worker is left with a large entry while the others are idle.
    for (std::size_t i = 0; i < jobs.size() && i < firstFailure; ++i) {
      if (jobs[i].write) mOrder.push_back(i);
    }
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
  std::unique_ptr<char[]> input;   // compressed data, kBufferBytes
  std::unique_ptr<char[]> output;  // inflated data, kBufferBytes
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
  std::int64_t n = w.file->readDirect(offset, w.input.get(), size, error);
  if (n <= 0) {
    w.report->print("error %d with zipfile in unzReadCurrentFile\n", n < 0 ? UNZ_ERRNO : UNZ_EOF);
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
    crc = crc32(crc, reinterpret_cast<const Bytef*>(w.input.get()), static_cast<uInt>(got));
    if (!writeOut(w, out, header, w.input.get(), got)) return false;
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
    w.report->print("Error allocating memory\n");
    return false;
  }
  std::unique_ptr<z_stream, InflateEnder> ender(&stream);
  std::uint64_t inputLeft = header.info.compressed_size;
  std::uint64_t produced = 0;
  for (int status = Z_OK; status != Z_STREAM_END;) {
    if (stream.avail_in == 0) {
      std::size_t got = 0;
      if (inputLeft == 0) {
        w.report->print("error %d with zipfile in unzReadCurrentFile\n", Z_DATA_ERROR);
        return false;
      }
      if (!readArchive(w, offset, static_cast<std::size_t>(std::min<std::uint64_t>(inputLeft, kBufferBytes)), got)) {
        return false;
      }
      offset += got;
      inputLeft -= got;
      stream.next_in = reinterpret_cast<Bytef*>(w.input.get());
      stream.avail_in = static_cast<uInt>(got);
    }
    stream.next_out = reinterpret_cast<Bytef*>(w.output.get());
    stream.avail_out = static_cast<uInt>(kBufferBytes);
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END && !(status == Z_BUF_ERROR && stream.avail_in == 0)) {
      w.report->print("error %d with zipfile in unzReadCurrentFile\n", status);
      return false;
    }
    const std::size_t size = kBufferBytes - stream.avail_out;
    produced += size;
    if (produced > header.info.uncompressed_size) {
      w.report->refuseArchive("entry " + header.name + " inflates beyond its declared " +
                              std::to_string(header.info.uncompressed_size) + " bytes");
      return false;
    }
    crc = crc32(crc, reinterpret_cast<const Bytef*>(w.output.get()), static_cast<uInt>(size));
    if (!writeOut(w, out, header, w.output.get(), size)) return false;
  }
  if (produced != header.info.uncompressed_size) {
    w.report->print("error %d with zipfile in unzReadCurrentFile\n", Z_DATA_ERROR);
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
  if (!out.open(job.target, error)) {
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
    report.print("error %d with zipfile in unzCloseCurrentFile\n", UNZ_CRCERROR);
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
      mThreads.emplace_back([&worker] { runWorker(worker); });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

 private:
  std::vector<std::thread> mThreads;
};

bool allocateBuffers(Worker& w) {
  w.input.reset(new (std::nothrow) char[kBufferBytes]);
  w.output.reset(new (std::nothrow) char[kBufferBytes]);
  return w.input && w.output;
}

// Unpacks the prepared entries before `firstFailure` on up to kMaxWorkers threads, the calling one
// among them; answers the first entry that failed (in archive order), or jobs.size().
// `first` comes with its buffers.
std::size_t unpackEntries(std::vector<EntryJob>& jobs, std::size_t firstFailure, platform::ArchiveFile& file,
                          Worker first, std::size_t workerCount) {
  SharedWork work(jobs, firstFailure);
  workerCount = std::max<std::size_t>(1, std::min(workerCount, work.writeCount()));
  std::vector<Worker> workers(workerCount);
  workers[0] = std::move(first);
  for (Worker& w : workers) {
    w.work = &work;
    w.file = &file;
  }
  {
    WorkerThreads threads;
    for (std::size_t i = 1; i < workers.size() && allocateBuffers(workers[i]) && threads.start(workers[i]); ++i) {
    }
    runWorker(workers[0]);
  }
  return work.firstFailure();
}

}  // namespace

std::optional<std::string> safeEntryPath(const std::string& entryName) {
  if (entryName.empty() || entryName.find('\0') != std::string::npos) return std::nullopt;
  if (entryName.front() == '/' || entryName.front() == '\\') return std::nullopt;
  std::string result;
  std::size_t start = 0;
  bool first = true;
  while (start <= entryName.size()) {
    std::size_t end = entryName.find_first_of("/\\", start);
    if (end == std::string::npos) end = entryName.size();
    std::string level = entryName.substr(start, end - start);
    start = end + 1;
    if (level.empty() || level == ".") continue;
    if (level == "..") return std::nullopt;
    // "C:" or "C:name" at the front is a drive on the system that made the archive.
    if (first && level.size() >= 2 && level[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(level[0]))) {
      return std::nullopt;
    }
    first = false;
    if (!result.empty()) result += '/';
    result += level;
  }
  return result;
}

int extractArchive(const std::vector<std::string>& args, const ExtractionLimits& limits) {
  std::string archivePath;
  std::string folder = ".";
  for (std::size_t i = 1; i < args.size() && i <= 4; ++i) {
    const std::string& text = args[i];
    if (!text.empty() && text.front() == '-') {
      for (char option : text.substr(1)) {
        if (option == 'd' && i + 1 < args.size()) folder = args[++i];
      }
    } else if (archivePath.empty()) {
      archivePath = text;
    }
  }

  int error = 0;
  std::string openedPath = archivePath;
  std::unique_ptr<platform::ArchiveFile> file = platform::ArchiveFile::open(openedPath, error);
  if (!file) {
    openedPath = archivePath + ".zip";
    file = platform::ArchiveFile::open(openedPath, error);
  }
  ArchiveCursor cursor;
  cursor.file = file.get();
  zlib_filefunc64_def io{openCursor, readCursor, writeCursor, tellCursor,
                         seekCursor, closeCursor, errorCursor, &cursor};
  ArchiveHandle archive(file ? unzOpen2_64(openedPath.c_str(), &io) : nullptr);
  if (!archive) {
    std::printf("Cannot open %s or %s.zip\n", archivePath.c_str(), archivePath.c_str());
    std::fflush(stdout);
    return 1;
  }
  std::printf("%s opened\n", archivePath.c_str());

  std::uint64_t declaredBytes = 0;
  if (!checkAllEntries(archive.get(), declaredBytes)) {
    std::fflush(stdout);
    return 1;
  }

  std::error_code ec;
  fs::current_path(folder, ec);
  if (ec) {
    std::printf("Error changing into %s, aborting\n", folder.c_str());
    std::fflush(stdout);
    std::exit(kCannotEnterFolder);
  }
  if (!checkTotalSize(declaredBytes, file->size(), folder, limits)) {
    std::fflush(stdout);
    return 1;
  }

  Worker first;
  if (!allocateBuffers(first)) {
    std::printf("Error allocating memory\n");
    std::fflush(stdout);
    return 1;
  }
  bool prepareFailed = false;
  bool repeatedTarget = false;
  std::vector<EntryJob> jobs = prepareEntries(archive.get(), prepareFailed, repeatedTarget);
  // Two entries that write one file are unpacked one after the other, the later one last.
  const std::size_t workerCount =
      repeatedTarget ? 1 : std::min<std::size_t>(kMaxWorkers, std::max(1u, std::thread::hardware_concurrency()));
  const std::size_t firstFailure =
      unpackEntries(jobs, prepareFailed ? jobs.size() - 1 : jobs.size(), *file, std::move(first), workerCount);
  const std::size_t reported = std::min(jobs.size(), firstFailure + 1);
  for (std::size_t i = 0; i < reported; ++i) {
    std::fputs(jobs[i].report.output.c_str(), stdout);
    for (const EntryReport::LogLine& line : jobs[i].report.logs) {
      if (line.error) {
        TL_ERROR_LOG(kCategory, line.text);
      } else {
        TL_WARN_LOG(kCategory, line.text);
      }
    }
  }
  const int result = firstFailure < jobs.size() ? 1 : 0;
  std::fflush(stdout);
  return result;
}

}  // namespace broker
