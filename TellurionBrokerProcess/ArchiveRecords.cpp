#include "ArchiveRecords.h"

#include "ArchiveFile.h"

#include <algorithm>
#include <string>
#include <vector>

namespace broker::extraction {
namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;       // "PK\5\6"
constexpr std::uint32_t kZip64Locator = 0x07064b50;         // "PK\6\7"
constexpr std::uint32_t kZip64EndOfDirectory = 0x06064b50;  // "PK\6\6"
constexpr std::uint32_t kCentralRecord = 0x02014b50;        // "PK\1\2"
constexpr std::uint32_t kLocalHeader = 0x04034b50;          // "PK\3\4"
constexpr std::uint32_t kDataDescriptor = 0x08074b50;       // "PK\7\8", optional
constexpr std::size_t kEndOfDirectoryBytes = 22;
constexpr std::size_t kZip64LocatorBytes = 20;
constexpr std::size_t kZip64EndOfDirectoryBytes = 56;
constexpr std::size_t kCentralRecordBytes = 46;
constexpr std::size_t kLocalHeaderBytes = 30;
// The longest data descriptor: signature, checksum and two 64-bit sizes.
constexpr std::size_t kDataDescriptorBytes = 24;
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

std::string entries(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

// The plain end record's fields at `record`.
void readPlainEnd(const unsigned char* record, EndRecord& end) {
  end.disk = readLittle(record + 4, 2);
  end.directoryDisk = readLittle(record + 6, 2);
  end.entriesOnDisk = readLittle(record + 8, 2);
  end.entries = readLittle(record + 10, 2);
  end.directoryBytes = readLittle(record + 12, 4);
  end.directoryOffset = readLittle(record + 16, 4);
}

// Why the plain end record `plain` disagrees with the zip64 one `zip64`: a field that is neither
// its zip64 mark (all bits set) nor the zip64 record's value. Empty when they agree.
std::string compareEndRecords(const EndRecord& plain, const EndRecord& zip64) {
  struct Field {
    const char* what;
    std::uint64_t plain, zip64, mark;
  };
  const Field fields[] = {
      {"its disk number", plain.disk, zip64.disk, 0xFFFF},
      {"the directory's disk", plain.directoryDisk, zip64.directoryDisk, 0xFFFF},
      {"the entries on its disk", plain.entriesOnDisk, zip64.entriesOnDisk, 0xFFFF},
      {"the entries", plain.entries, zip64.entries, 0xFFFF},
      {"the directory's size", plain.directoryBytes, zip64.directoryBytes, kZip64Mark},
      {"the directory's offset", plain.directoryOffset, zip64.directoryOffset, kZip64Mark},
  };
  for (const Field& field : fields) {
    if (field.plain != field.mark && field.plain != field.zip64) {
      return std::string("the end record gives ") + field.what + " as " + std::to_string(field.plain) +
             ", the zip64 end record as " + std::to_string(field.zip64);
    }
  }
  return {};
}

// Checks the data descriptor at `at` (after the entry's data) against the central directory's
// `info`, as checkLocalHeader() does a local header. Its signature is optional and its sizes are
// 64 bits wide in zip64 archives, 32 bits otherwise: a descriptor agrees when one of its forms
// does.
const char* checkDataDescriptor(ArchiveRecords& archive, const unz_file_info64& info, std::uint64_t at) {
  unsigned char descriptor[kDataDescriptorBytes] = {};
  const std::uint64_t size = archive.file->size();
  const std::size_t got =
      at < size ? static_cast<std::size_t>(std::min<std::uint64_t>(size - at, sizeof descriptor)) : 0;
  if (at < info.compressed_size || got == 0 || !readExactly(*archive.file, at, descriptor, got)) {
    return "no data descriptor after its data";
  }
  // With the signature first, then without it: a checksum may happen to read like the signature.
  // The form tried first names the field that disagrees.
  const char* reason = nullptr;
  for (const std::size_t start : {std::size_t{4}, std::size_t{0}}) {
    if ((start == 4 && readLittle(descriptor, 4) != kDataDescriptor) || start + 12 > got) continue;
    const unsigned char* fields = descriptor + start;
    const bool wideRoom = start + 20 <= got;
    const bool compressedAgrees = readLittle(fields + 4, 4) == info.compressed_size ||
                                  (wideRoom && readLittle(fields + 4, 8) == info.compressed_size);
    const char* why = nullptr;
    if (readLittle(fields, 4) != info.crc) {
      why = "its data descriptor gives another checksum than the central directory";
    } else if ((readLittle(fields + 4, 4) == info.compressed_size &&
                readLittle(fields + 8, 4) == info.uncompressed_size) ||
               (wideRoom && readLittle(fields + 4, 8) == info.compressed_size &&
                readLittle(fields + 12, 8) == info.uncompressed_size)) {
      return nullptr;
    } else {
      why = compressedAgrees ? "its data descriptor gives another uncompressed size than the central directory"
                             : "its data descriptor gives another compressed size than the central directory";
    }
    if (reason == nullptr) reason = why;
  }
  return reason != nullptr ? reason : "no data descriptor after its data";
}

}  // namespace

std::uint64_t readLittle(const unsigned char* data, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes; i-- > 0;) value = (value << 8) | data[i];
  return value;
}

bool findEndRecord(platform::ArchiveFile& file, EndRecord& end) {
  unsigned char locator[kZip64LocatorBytes];
  unsigned char record[kZip64EndOfDirectoryBytes];
  std::uint64_t at = 0;
  EndRecord plain;
  const bool plainFound =
      findLast(file, kEndOfDirectory, at) && readExactly(file, at, record, kEndOfDirectoryBytes);
  if (plainFound) {
    plain.at = at;
    readPlainEnd(record, plain);
  }
  // As minizip: a zip64 locator that names a zip64 end record there (for an archive on one disk)
  // wins, and its offset is taken as the record's place in the file.
  const bool located = findLast(file, kZip64Locator, at) && readExactly(file, at, locator, sizeof locator);
  const bool oneDisk = located && readLittle(locator + 4, 4) == 0 && readLittle(locator + 16, 4) == 1;
  if (oneDisk && readExactly(file, readLittle(locator + 8, 8), record, sizeof record) &&
      readLittle(record, 4) == kZip64EndOfDirectory) {
    end.at = readLittle(locator + 8, 8);
    end.disk = readLittle(record + 16, 4);
    end.directoryDisk = readLittle(record + 20, 4);
    end.entriesOnDisk = readLittle(record + 24, 8);
    end.entries = readLittle(record + 32, 8);
    end.directoryBytes = readLittle(record + 40, 8);
    end.directoryOffset = readLittle(record + 48, 8);
    if (plainFound) end.disagreement = compareEndRecords(plain, end);
    return true;
  }
  if (!plainFound) return false;
  end = plain;
  // A locator where the end record says one must be, but for an archive on several disks: minizip
  // reads the plain end record, unzip the zip64 one.
  if (located && !oneDisk && at + kZip64LocatorBytes == plain.at) {
    end.disagreement = "the zip64 end locator belongs to an archive split over several disks";
  }
  return true;
}

std::string checkDirectory(ArchiveRecords& archive, const EndRecord& end) {
  using std::to_string;
  if (!end.disagreement.empty()) return end.disagreement;
  if (end.disk != 0 || end.directoryDisk != 0) return "the end record belongs to an archive split over several disks";
  if (end.entries > kMaxEntries) {
    return "the end record counts " + entries(end.entries) + ", more than the " + to_string(kMaxEntries) +
           " an update may hold";
  }
  if (end.entriesOnDisk != end.entries) {
    return "the end record counts " + entries(end.entriesOnDisk) + " on its disk and " + to_string(end.entries) +
           " in all";
  }
  if (end.directoryOffset > end.at || end.directoryBytes > end.at - end.directoryOffset) {
    return "the end record places " + to_string(end.directoryBytes) + " bytes of central directory at offset " +
           to_string(end.directoryOffset) + ", beyond the end record itself at " + to_string(end.at);
  }
  // The directory ends where the end record starts; whatever lies in front of the offset it
  // records is the shift.
  const std::uint64_t start = end.at - end.directoryBytes;
  std::uint64_t at = start;
  std::uint64_t records = 0;
  unsigned char record[kCentralRecordBytes];
  while (at < end.at && end.at - at >= kCentralRecordBytes && readExactly(*archive.file, at, record, sizeof record) &&
         readLittle(record, 4) == kCentralRecord) {
    at += kCentralRecordBytes + readLittle(record + 28, 2) + readLittle(record + 30, 2) + readLittle(record + 32, 2);
    // The end record may count fewer than the directory holds: the walk itself stops at the bound.
    if (++records > kMaxEntries) {
      return "the central directory holds more than the " + to_string(kMaxEntries) + " entries an update may hold";
    }
  }
  if (at != end.at) {
    return "the end record gives " + to_string(end.directoryBytes) + " bytes of central directory, its records fill " +
           to_string(at - start);
  }
  if (records != end.entries) {
    return "the end record counts " + entries(end.entries) + ", the central directory holds " + to_string(records);
  }
  archive.shift = start - end.directoryOffset;
  archive.directoryStart = start;
  return {};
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

const char* checkLocalHeader(ArchiveRecords& archive, const unz_file_info64& info, const std::string& name,
                             std::uint64_t localHeader, std::uint64_t& dataOffset) {
  unsigned char header[kLocalHeaderBytes];
  const std::uint64_t at = archive.shift + localHeader;
  if (at < localHeader || !readExactly(*archive.file, at, header, sizeof header) ||
      readLittle(header, 4) != kLocalHeader) {
    return "no local header where the central directory places it";
  }
  if (readLittle(header + 8, 2) != info.compression_method) {
    return "its local header gives another compression method than the central directory";
  }
  const std::uint64_t nameBytes = readLittle(header + 26, 2);
  std::string localName(static_cast<std::size_t>(nameBytes), '\0');
  if (nameBytes != name.size() ||
      !readExactly(*archive.file, at + kLocalHeaderBytes, reinterpret_cast<unsigned char*>(localName.data()),
                   localName.size()) ||
      localName != name) {
    return "its local header gives another name than the central directory";
  }
  dataOffset = at + kLocalHeaderBytes + nameBytes + readLittle(header + 28, 2);
  if ((readLittle(header + 6, 2) & kDataDescriptorFlag) == 0) {
    auto agrees = [](std::uint64_t local, std::uint64_t central) { return local == central || local == kZip64Mark; };
    if (readLittle(header + 14, 4) != info.crc) {
      return "its local header gives another checksum than the central directory";
    }
    if (!agrees(readLittle(header + 18, 4), info.compressed_size)) {
      return "its local header gives another compressed size than the central directory";
    }
    if (!agrees(readLittle(header + 22, 4), info.uncompressed_size)) {
      return "its local header gives another uncompressed size than the central directory";
    }
    return nullptr;
  }
  return checkDataDescriptor(archive, info, dataOffset + info.compressed_size);
}

}  // namespace broker::extraction
