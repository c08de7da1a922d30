#include "EntryChecks.h"

#include "TLLogger.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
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
// The 32-bit value that says "see the zip64 extra field", and that field's header id.
constexpr std::uint64_t kZip64Mark = 0xFFFFFFFFu;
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

// A size of 0xFFFFFFFF in an entry's 32-bit fields stands for one in its zip64 extra field (the
// uncompressed size first, then the compressed size, each there only when its 32-bit field holds
// that mark). minizip's own reading of that field never matches on a 64-bit Linux, where it
// compares against a 64-bit -1, so the sizes are taken here. False when a marked size is not in
// the field.
bool applyZip64Sizes(const std::vector<unsigned char>& extra, unz_file_info64& info) {
  const bool uncompressedMarked = info.uncompressed_size == kZip64Mark;
  const bool compressedMarked = info.compressed_size == kZip64Mark;
  if (!uncompressedMarked && !compressedMarked) return true;
  auto little = [&extra](std::size_t at, std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = bytes; i-- > 0;) value = (value << 8) | extra[at + i];
    return value;
  };
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::uint64_t id = little(at, 2);
    const std::size_t size = static_cast<std::size_t>(little(at + 2, 2));
    const std::size_t data = at + 4;
    if (data + size > extra.size()) break;
    if (id == kZip64ExtraId) {
      const std::size_t needed = (uncompressedMarked ? 8u : 0u) + (compressedMarked ? 8u : 0u);
      if (size < needed) return false;
      std::size_t field = data;
      if (uncompressedMarked) {
        info.uncompressed_size = little(field, 8);
        field += 8;
      }
      if (compressedMarked) info.compressed_size = little(field, 8);
      return true;
    }
    at = data + size;
  }
  return false;
}

}  // namespace

int readHeader(unzFile archive, EntryHeader& header) {
  char nameBuffer[kMaxEntryNameBytes + 1] = {};
  // The central directory's extra field is at most this long (its length is 16 bits).
  std::vector<unsigned char> extra(0xFFFF);
  int err = unzGetCurrentFileInfo64(archive, &header.info, nameBuffer, sizeof(nameBuffer),
                                    extra.data(), static_cast<uLong>(extra.size()), nullptr, 0);
  if (err != UNZ_OK) return err;
  // Kept with its length, so a NUL byte inside the name stays visible to the checks.
  std::size_t stored = header.info.size_filename;
  if (stored > kMaxEntryNameBytes) stored = kMaxEntryNameBytes;
  header.name.assign(nameBuffer, stored);
  extra.resize(std::min<std::size_t>(header.info.size_file_extra, extra.size()));
  header.zip64Intact = applyZip64Sizes(extra, header.info);
  return UNZ_OK;
}

bool isFolderEntry(const std::string& name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

const char* refusalReason(const EntryHeader& header) {
  if (header.info.size_filename > kMaxEntryNameBytes) return "name longer than 255 bytes";
  if (!header.zip64Intact) return "zip64 sizes missing from its extra field";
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

void refuseArchive(const std::string& why) {
  std::printf(kRefusalOutput, why.c_str());
  TL_ERROR_LOG(kCategory, kRefusalLog << why);
}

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

}  // namespace broker::extraction
