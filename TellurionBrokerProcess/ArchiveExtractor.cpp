#include "ArchiveExtractor.h"

#include "ArchiveFile.h"
#include "ArchiveRecords.h"
#include "EntryChecks.h"
#include "EntryWriting.h"
#include "ExitCodes.h"
#include "ExtractionFolder.h"
#include "InstallCheckpoints.h"
#include "TLLogger.h"

#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace broker {
namespace {

using namespace extraction;

constexpr const char* kCategory = "update";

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


// The pass over the headers: minizip's handle, and what is known of the target tree.
struct Preparation {
  ArchiveRecords* archive = nullptr;
  const platform::ExtractionFolder* folder = nullptr;
  const std::vector<std::uint64_t>* dataOffsets = nullptr;  // of the entries, in archive order (checked)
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

// Makes the folder levels of `relative`, its last level only when `includingLast`. Each is made
// level by level from the extraction folder's descriptor (ExtractionFolder::makeFolder): a level
// swapped for a link meanwhile ends the entry.
bool makeFolders(Preparation& p, EntryReport& report, const std::string& relative, bool includingLast) {
  std::size_t end = includingLast ? relative.size() : relative.rfind('/');
  if (end == std::string::npos || end == 0) return true;
  for (std::size_t slash = relative.find('/'); ; slash = relative.find('/', slash + 1)) {
    const std::size_t levelEnd = std::min(slash, end);
    std::string level = relative.substr(0, levelEnd);
    if (p.folders.count(level) == 0) {
      int error = 0;
      const bool isFile = p.files.count(level) != 0;
      if (isFile || !p.folder->makeFolder(level, error)) {
        report.print("couldn't create directory %s\n", level.c_str());
        return false;
      }
      p.folders.insert(std::move(level));
      passCheckpoint(Checkpoint::UnpackedFolderMade);
    }
    if (levelEnd == end) return true;
  }
}

// Reads the current entry's header, makes its folders and finds where its data starts; false
// after noting what failed (the entry is then the last one the extraction reaches).
bool prepareEntry(Preparation& p, std::size_t index, EntryJob& job) {
  EntryReport& report = job.report;
  if (int err = readHeader(*p.archive, job.header); err != UNZ_OK) {
    report.fail("error %d with zipfile in unzGetCurrentFileInfo\n", err);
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
  // The checks found where the entry's data starts; the data is read by a worker, in large
  // pieces, and its checksum checked there.
  if (index >= p.dataOffsets->size()) {
    report.fail("error %d with zipfile in unzOpenCurrentFilePassword\n", UNZ_BADZIPFILE);
    return false;
  }
  job.offset = (*p.dataOffsets)[index];
  const bool madeFolders = makeFolders(p, report, job.target, /*includingLast=*/false);
  if (!madeFolders) {
    report.fail("error opening %s\n", header.name.c_str());
    return false;
  }
  job.when = entryTime(p, header.info);
  job.write = true;
  if (!p.files.insert(job.target).second) p.repeatedTarget = true;
  return true;
}

// Reads every header in archive order and makes every folder, on the calling thread. Answers the
// entries up to and including the first that failed; `failed` tells whether one did.
std::vector<EntryJob> prepareEntries(ArchiveRecords& archive, const std::vector<std::uint64_t>& dataOffsets,
                                     const platform::ExtractionFolder& folder, bool& failed, bool& repeatedTarget) {
  Preparation p;
  p.archive = &archive;
  p.folder = &folder;
  p.dataOffsets = &dataOffsets;
  std::vector<EntryJob> jobs;
  failed = false;
  for (int err = unzGoToFirstFile(archive.handle); err != UNZ_END_OF_LIST_OF_FILE;
       err = unzGoToNextFile(archive.handle)) {
    jobs.emplace_back();
    if (err != UNZ_OK) {
      jobs.back().report.fail("error %d with zipfile in unzGoToNextFile\n", err);
      failed = true;
      break;
    }
    if (!prepareEntry(p, jobs.size() - 1, jobs.back())) {
      failed = true;
      break;
    }
  }
  repeatedTarget = p.repeatedTarget;
  return jobs;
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
  std::unique_ptr<platform::ArchiveFile> file = platform::ArchiveFile::open(archivePath, error);
  if (!file) file = platform::ArchiveFile::open(archivePath + ".zip", error);
  if (!file) {
    stopExtraction("Cannot open %s or %s.zip\n", archivePath.c_str(), archivePath.c_str());
    std::fflush(stdout);
    return 1;
  }
  return extractArchive(*file, archivePath, folder, limits);
}

namespace {

// Opens the folder to unpack into; false with errno in its second argument.
using FolderOpener = std::function<bool(platform::ExtractionFolder&, int&)>;

// `folder` names the folder to unpack into (its free space is asked by that name), `shownFolder`
// what the output calls it.
int extractInto(platform::ArchiveFile& file, const std::string& archivePath, const std::string& folder,
                const std::string& shownFolder, const ExtractionLimits& limits, const FolderOpener& openFolder) {
  ArchiveCursor cursor;
  cursor.file = &file;
  zlib_filefunc64_def io{openCursor, readCursor, writeCursor, tellCursor,
                         seekCursor, closeCursor, errorCursor, &cursor};
  // The path only names the archive: every read goes through `file`.
  ArchiveHandle archive(unzOpen2_64(archivePath.c_str(), &io));
  ArchiveRecords records;
  records.handle = archive.get();
  records.file = &file;
  EndRecord end;
  // minizip refuses some disagreements of the end record without a word, and walks as many
  // records as it counts whatever the directory holds: the directory is read here too, for the
  // reason.
  const bool ended = findEndRecord(file, end);
  const std::string disagreement = ended ? checkDirectory(records, end) : std::string();
  if (!ended || (!archive && disagreement.empty())) {
    stopExtraction("Cannot open %s or %s.zip\n", archivePath.c_str(), archivePath.c_str());
    std::fflush(stdout);
    return 1;
  }
  std::printf("%s opened\n", archivePath.c_str());
  if (!disagreement.empty()) {
    refuseArchive(disagreement);
    std::fflush(stdout);
    return 1;
  }

  std::uint64_t declaredBytes = 0;
  std::vector<std::uint64_t> dataOffsets;
  if (!checkAllEntries(records, declaredBytes, dataOffsets)) {
    std::fflush(stdout);
    return 1;
  }

  platform::ExtractionFolder target;
  int error = 0;
  if (!openFolder(target, error)) {
    stopExtraction("Error changing into %s, aborting\n", shownFolder.c_str());
    std::fflush(stdout);
    return kCannotEnterFolder;
  }
  if (!checkTotalSize(declaredBytes, file.size(), folder, target.pathThrough(), limits)) {
    std::fflush(stdout);
    return 1;
  }

  WorkerBuffers first;
  if (!first.allocate()) {
    stopExtraction("Error allocating memory\n");
    std::fflush(stdout);
    return 1;
  }
  bool prepareFailed = false;
  bool repeatedTarget = false;
  std::vector<EntryJob> jobs = prepareEntries(records, dataOffsets, target, prepareFailed, repeatedTarget);
  // Two entries that write one file are unpacked one after the other in archive order, so the
  // later one is what stays, as with any unzip.
  const std::size_t workerCount =
      repeatedTarget ? 1 : std::min<std::size_t>(kMaxWorkers, std::max(1u, std::thread::hardware_concurrency()));
  const std::size_t firstFailure = unpackEntries(jobs, prepareFailed ? jobs.size() - 1 : jobs.size(), file,
                                                 target, std::move(first), workerCount, repeatedTarget);
  const std::size_t reported = std::min(jobs.size(), firstFailure + 1);
  for (std::size_t i = 0; i < reported; ++i) {
    std::fputs(jobs[i].report.output.c_str(), stdout);
    // The lines name the archive's entries and the files made of them: text of the archive's
    // author, shown escaped and cut.
    for (const EntryReport::LogLine& line : jobs[i].report.logs) {
      if (line.error) {
        TL_LOG_AS(TL_ERROR, kCategory, kExtractArchive, line.text);
      } else {
        TL_LOG_AS(TL_WARN, kCategory, kExtractArchive, line.text);
      }
    }
  }
  const int result = firstFailure < jobs.size() ? 1 : 0;
  std::fflush(stdout);
  return result;
}

}  // namespace

int extractArchive(platform::ArchiveFile& file, const std::string& archivePath, const std::string& folder,
                   const ExtractionLimits& limits) {
  return extractInto(file, archivePath, folder, folder, limits,
                     [&folder](platform::ExtractionFolder& target, int& error) { return target.open(folder, error); });
}

int extractArchive(platform::ArchiveFile& file, const std::string& archivePath,
                   const tl::platform::OpenFolder& base, const std::string& folderName, const std::string& folderPath,
                   const std::string& shownFolder, const ExtractionLimits& limits) {
  return extractInto(file, archivePath, folderPath, shownFolder, limits,
                     [&](platform::ExtractionFolder& target, int& error) { return target.openIn(base, folderName, error); });
}

}  // namespace broker
