#include "EntryChecks.h"

#include "TLLogger.h"
#include "VersionFolderLock.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

namespace broker::extraction {
namespace {

constexpr const char* kCategory = "update";
// Unix file-type bits that zip tools keep in the high half of the external attributes.
constexpr unsigned long kUnixTypeMask = 0170000;
constexpr unsigned long kUnixSymlink = 0120000;
// General-purpose flag bit 0: the entry is encrypted.
constexpr unsigned long kEncryptedFlag = 0x1;
// The zip64 extra field's header id.
constexpr std::uint64_t kZip64ExtraId = 0x0001;

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b
             ? std::numeric_limits<std::uint64_t>::max()
             : a * b;
}

// A size or offset of 0xFFFFFFFF in an entry's 32-bit fields stands for one in its zip64 extra
// field (the uncompressed size, the compressed size, then the local header's offset, each there
// only when its 32-bit field holds that mark). minizip's own reading of that field never matches
// on a 64-bit Linux, where it compares against a 64-bit -1, so they are taken here. False when a
// marked value is not in the field.
bool applyZip64Fields(const unsigned char* extra, std::size_t extraBytes, unz_file_info64& info,
                      std::uint64_t& localHeader) {
  const bool uncompressedMarked = info.uncompressed_size == kZip64Mark;
  const bool compressedMarked = info.compressed_size == kZip64Mark;
  const bool offsetMarked = localHeader == kZip64Mark;
  if (!uncompressedMarked && !compressedMarked && !offsetMarked) return true;
  for (std::size_t at = 0; at + 4 <= extraBytes;) {
    const std::uint64_t id = readLittle(&extra[at], 2);
    const std::size_t size = static_cast<std::size_t>(readLittle(&extra[at + 2], 2));
    const std::size_t data = at + 4;
    if (data + size > extraBytes) break;
    if (id == kZip64ExtraId) {
      const std::size_t needed =
          (uncompressedMarked ? 8u : 0u) + (compressedMarked ? 8u : 0u) + (offsetMarked ? 8u : 0u);
      if (size < needed) return false;
      std::size_t field = data;
      auto take = [&](auto& value, bool marked) {
        if (!marked) return;
        value = readLittle(&extra[field], 8);
        field += 8;
      };
      take(info.uncompressed_size, uncompressedMarked);
      take(info.compressed_size, compressedMarked);
      take(localHeader, offsetMarked);
      return true;
    }
    at = data + size;
  }
  return false;
}

// One entry's local header and data in the file, or (entry kDirectory) the central directory
// and the end records behind it.
struct Span {
  std::uint64_t begin;
  std::uint64_t end;
  std::size_t entry;
};
constexpr std::size_t kDirectory = std::numeric_limits<std::size_t>::max();

std::string describe(const Span& span, const std::vector<std::string>& names) {
  if (span.entry == kDirectory) return "the central directory";
  return "entry " + std::to_string(span.entry + 1) + " (" + names[span.entry] + ")";
}

// Why two spans share bytes, or an empty text when none do.
std::string findOverlap(std::vector<Span>& spans, const std::vector<std::string>& names) {
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  const Span* reaching = nullptr;  // of the spans so far, the one that ends last
  for (const Span& span : spans) {
    if (reaching != nullptr && span.begin < reaching->end) {
      return describe(*reaching, names) + " and " + describe(span, names) +
             " overlap in the archive (overlapped components)";
    }
    if (reaching == nullptr || span.end > reaching->end) reaching = &span;
  }
  return {};
}

void refuseEntry(const std::string& name, const char* reason) {
  std::printf("refusing entry %s: %s\n", name.c_str(), reason);
  TL_LOG_AS(TL_ERROR, kCategory, kExtractArchive,
            "Refusing archive entry " << name << ": " << reason);
}

}  // namespace

std::string formatLine(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int size = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (size <= 0) return {};
  std::string line(static_cast<std::size_t>(size) + 1, '\0');
  std::vsnprintf(line.data(), line.size(), format, args);
  line.pop_back();
  return line;
}

std::string stopLogText(const std::string& outputLine) {
  std::string_view words = outputLine;
  if (!words.empty() && words.back() == '\n') words.remove_suffix(1);
  return "Unzip stopped: " + std::string(words);
}

void stopExtraction(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = formatLine(format, args);
  va_end(args);
  std::fputs(line.c_str(), stdout);
  TL_LOG_AS(TL_ERROR, kCategory, kExtractArchive, stopLogText(line));
}

int readHeader(ArchiveRecords& archive, EntryHeader& header) {
  char nameBuffer[kMaxEntryNameBytes + 1] = {};
  // The central directory's extra field is at most this long (its length is 16 bits).
  std::vector<unsigned char>& extra = archive.extraField;
  if (extra.empty()) extra.resize(0xFFFF);
  int err = unzGetCurrentFileInfo64(archive.handle, &header.info, nameBuffer, sizeof(nameBuffer),
                                    extra.data(), static_cast<uLong>(extra.size()), nullptr, 0);
  if (err != UNZ_OK) return err;
  std::uint32_t localHeader = 0;
  if (!readLocalHeaderOffset(archive, header.info.size_filename, header.info.size_file_extra, localHeader)) {
    return UNZ_BADZIPFILE;
  }
  header.localHeader = localHeader;
  // Kept with its length, so a NUL byte inside the name stays visible to the checks.
  std::size_t stored = header.info.size_filename;
  if (stored > kMaxEntryNameBytes) stored = kMaxEntryNameBytes;
  header.name.assign(nameBuffer, stored);
  header.zip64Intact = applyZip64Fields(extra.data(), std::min<std::size_t>(header.info.size_file_extra, extra.size()),
                                        header.info, header.localHeader);
  return UNZ_OK;
}

bool isFolderEntry(const std::string& name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

const char* refusalReason(const EntryHeader& header) {
  if (header.info.size_filename > kMaxEntryNameBytes) return "name longer than 255 bytes";
  if (!header.zip64Intact) return "zip64 sizes or offset missing from its extra field";
  if ((header.info.flag & kEncryptedFlag) != 0) return "encrypted entry";
  if (((header.info.external_fa >> 16) & kUnixTypeMask) == kUnixSymlink) return "symbolic link";
  if (header.info.compression_method != kStored && header.info.compression_method != kDeflated) {
    return "unsupported compression method";
  }
  if (header.info.compression_method == kStored &&
      header.info.compressed_size != header.info.uncompressed_size) {
    return "stored entry whose two sizes differ";
  }
  // A C string would end there: a program that reads the name so writes another file.
  if (header.name.find('\0') != std::string::npos) return "name holds a NUL byte";
  std::optional<std::string> relative = safeEntryPath(header.name);
  if (!relative) return "leads outside the extraction folder";
  if (relative->empty() && !isFolderEntry(header.name)) return "names the extraction folder";
  // Every program that runs from a version folder holds its in-use lock on that file: one the
  // archive made (a folder above all) would leave the version unlockable, so that a clean-up or
  // an update could take it away under a running program.
  const std::string lock = tl::VersionFolderLock::kLockFileName;
  for (std::size_t start = 0; start <= relative->size();) {
    const std::size_t end = std::min(relative->find('/', start), relative->size());
    if (relative->compare(start, end - start, lock) == 0) return "names the in-use lock file .inuse";
    start = end + 1;
  }
  return nullptr;
}

bool checkAllEntries(ArchiveRecords& archive, std::uint64_t& declaredBytes, std::vector<std::uint64_t>& dataOffsets) {
  declaredBytes = 0;
  dataOffsets.clear();
  std::vector<std::string> names;
  std::vector<Span> spans;
  // Each target (relative path) and whether an entry made it a folder: one name cannot be both,
  // whichever comes first (a file, then a folder of its name, left the file and said nothing).
  std::unordered_map<std::string, bool> targets;
  for (int err = unzGoToFirstFile(archive.handle); err != UNZ_END_OF_LIST_OF_FILE;
       err = unzGoToNextFile(archive.handle)) {
    if (err != UNZ_OK) {
      stopExtraction("error %d with zipfile in unzGoToNextFile\n", err);
      return false;
    }
    EntryHeader header;
    if (int headerErr = readHeader(archive, header); headerErr != UNZ_OK) {
      stopExtraction("error %d with zipfile in unzGetCurrentFileInfo\n", headerErr);
      return false;
    }
    if (const char* reason = refusalReason(header)) {
      refuseEntry(header.name, reason);
      return false;
    }
    const bool folder = isFolderEntry(header.name);
    if (targets.emplace(*safeEntryPath(header.name), folder).first->second != folder) {
      refuseEntry(header.name,
                  folder ? "another entry makes a file of that name" : "another entry makes a folder of that name");
      return false;
    }
    std::uint64_t dataOffset = 0;
    if (const char* reason = checkLocalHeader(archive, header.info, header.name, header.localHeader, dataOffset)) {
      refuseEntry(header.name, reason);
      return false;
    }
    spans.push_back({archive.shift + header.localHeader, saturatingAdd(dataOffset, header.info.compressed_size),
                     names.size()});
    names.push_back(header.name);
    dataOffsets.push_back(dataOffset);
    declaredBytes = saturatingAdd(declaredBytes, header.info.uncompressed_size);
  }
  spans.push_back({archive.directoryStart, std::numeric_limits<std::uint64_t>::max(), kDirectory});
  if (const std::string overlap = findOverlap(spans, names); !overlap.empty()) {
    refuseArchive(overlap);
    return false;
  }
  return true;
}

void refuseArchive(const std::string& why) {
  std::printf(kRefusalOutput, why.c_str());
  TL_LOG_AS(TL_ERROR, kCategory, kExtractArchive, kRefusalLog << why);
}

bool checkTotalSize(std::uint64_t declaredBytes, std::uint64_t archiveBytes, const std::string& folder,
                    const std::string& heldFolder, const ExtractionLimits& limits) {
  const std::uint64_t budget =
      std::min(limits.maxTotalBytes, saturatingMultiply(limits.maxExpansion, archiveBytes));
  if (declaredBytes > budget) {
    refuseArchive("it unpacks to " + std::to_string(declaredBytes) + " bytes, over the limit of " +
                  std::to_string(budget) + " for an archive of " + std::to_string(archiveBytes));
    return false;
  }
  std::error_code ec;
  const fs::space_info space = fs::space(heldFolder, ec);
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

}  // namespace broker::extraction
