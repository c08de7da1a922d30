#include "ArchiveRecords.h"

#include "ArchiveFile.h"

#include <algorithm>
#include <vector>

namespace broker::extraction {
namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;       // "PK\5\6"
constexpr std::uint32_t kZip64Locator = 0x07064b50;         // "PK\6\7"
constexpr std::uint32_t kZip64EndOfDirectory = 0x06064b50;  // "PK\6\6"
constexpr std::uint32_t kCentralRecord = 0x02014b50;        // "PK\1\2"
constexpr std::uint32_t kLocalHeader = 0x04034b50;          // "PK\3\4"
constexpr std::size_t kEndOfDirectoryBytes = 22;
constexpr std::size_t kZip64LocatorBytes = 20;
constexpr std::size_t kZip64EndOfDirectoryBytes = 56;
constexpr std::size_t kCentralRecordBytes = 46;
constexpr std::size_t kLocalHeaderBytes = 30;
// The end records lie within the archive's last 64 KiB: the comment before them is at most that.
constexpr std::size_t kEndSearchBytes = 0xFFFF;
// A data descriptor follows the data: the local header's checksum and sizes mean nothing.
constexpr unsigned long kDataDescriptorFlag = 0x8;

bool readExactly(platform::ArchiveFile& file, std::uint64_t offset, unsigned char* data, std::size_t size) {
  int error = 0;
  return file.readAt(offset, data, size, error) == static_cast<std::int64_t>(size);
}

// The offset of the last `signature` that starts in the file's last kEndSearchBytes, as minizip
// searches for the end records; false when there is none.
bool findLast(platform::ArchiveFile& file, std::uint32_t signature, std::uint64_t& found) {
  const std::uint64_t from = file.size() - std::min<std::uint64_t>(file.size(), kEndSearchBytes);
  std::vector<unsigned char> tail(static_cast<std::size_t>(file.size() - from));
  if (!readExactly(file, from, tail.data(), tail.size())) return false;
  for (std::size_t at = tail.size(); at-- > 0;) {
    if (at + 4 <= tail.size() && readLittle(&tail[at], 4) == signature) {
      found = from + at;
      return true;
    }
  }
  return false;
}

}  // namespace

std::uint64_t readLittle(const unsigned char* data, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes; i-- > 0;) value = (value << 8) | data[i];
  return value;
}

bool findShift(platform::ArchiveFile& file, std::uint64_t& shift) {
  std::uint64_t record = 0;
  std::uint64_t directoryBytes = 0;
  std::uint64_t directoryOffset = 0;
  unsigned char locator[kZip64LocatorBytes];
  unsigned char end[kZip64EndOfDirectoryBytes];
  std::uint64_t at = 0;
  // As minizip: a zip64 locator that names a zip64 end record there (for an archive on one disk)
  // wins, and its offset is taken as the record's place in the file.
  if (findLast(file, kZip64Locator, at) && readExactly(file, at, locator, sizeof locator) &&
      readLittle(locator + 16, 4) == 1 && readExactly(file, readLittle(locator + 8, 8), end, sizeof end) &&
      readLittle(end, 4) == kZip64EndOfDirectory) {
    record = readLittle(locator + 8, 8);
    directoryBytes = readLittle(end + 40, 8);
    directoryOffset = readLittle(end + 48, 8);
  } else if (findLast(file, kEndOfDirectory, at) && readExactly(file, at, end, kEndOfDirectoryBytes)) {
    record = at;
    directoryBytes = readLittle(end + 12, 4);
    directoryOffset = readLittle(end + 16, 4);
  } else {
    return false;
  }
  if (directoryOffset > record || directoryBytes > record - directoryOffset) return false;
  shift = record - directoryOffset - directoryBytes;
  return true;
}

bool readLocalHeaderOffset(ArchiveRecords& archive, std::uint64_t nameBytes, std::uint64_t extraBytes,
                           std::uint32_t& offset) {
  unsigned char record[kCentralRecordBytes];
  if (!readExactly(*archive.file, archive.shift + unzGetOffset64(archive.handle), record, sizeof record) ||
      readLittle(record, 4) != kCentralRecord || readLittle(record + 28, 2) != nameBytes ||
      readLittle(record + 30, 2) != extraBytes) {
    return false;
  }
  offset = static_cast<std::uint32_t>(readLittle(record + 42, 4));
  return true;
}

bool findEntryData(ArchiveRecords& archive, const unz_file_info64& info, std::uint64_t localHeader,
                   std::uint64_t& dataOffset) {
  unsigned char header[kLocalHeaderBytes];
  const std::uint64_t at = archive.shift + localHeader;
  if (at < localHeader || !readExactly(*archive.file, at, header, sizeof header) ||
      readLittle(header, 4) != kLocalHeader || readLittle(header + 8, 2) != info.compression_method ||
      readLittle(header + 26, 2) != info.size_filename) {
    return false;
  }
  if ((readLittle(header + 6, 2) & kDataDescriptorFlag) == 0) {
    auto agrees = [](std::uint64_t local, std::uint64_t central) { return local == central || local == kZip64Mark; };
    if (readLittle(header + 14, 4) != info.crc || !agrees(readLittle(header + 18, 4), info.compressed_size) ||
        !agrees(readLittle(header + 22, 4), info.uncompressed_size)) {
      return false;
    }
  }
  dataOffset = at + kLocalHeaderBytes + readLittle(header + 26, 2) + readLittle(header + 28, 2);
  return true;
}

}  // namespace broker::extraction
