#pragma once

#include <unzip.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace broker::platform {
class ArchiveFile;
}

// The records of a ZIP archive that the extraction reads itself, beside minizip's walk over the
// central directory: minizip keeps each entry's local-header offset to itself and, on a 64-bit
// Linux, never takes one from a zip64 extra field (it compares the 32-bit mark with a 64-bit -1);
// it refuses a local header whose 32-bit sizes are the real ones while the central directory
// gives them in its zip64 extra field; and it walks as many records as the end record counts,
// whatever the directory holds. unzip reads both zip64 forms and reads the directory record by
// record, and so does the extraction. Part of the extraction (ArchiveExtractor.h); the calling
// thread only.
namespace broker::extraction {

// The archive open for the checks and the preparation: minizip's handle, and the file it reads.
struct ArchiveRecords {
  unzFile handle = nullptr;
  platform::ArchiveFile* file = nullptr;  // must outlive this
  // Bytes in front of the archive proper (a self-extractor's program), as minizip counts them:
  // every offset that the archive records is this much further on in the file.
  std::uint64_t shift = 0;
  // Where the central directory starts in the file: from there to the file's end lie the
  // directory and the end records, which no entry's data may reach.
  std::uint64_t directoryStart = 0;
  // The buffer for an entry's extra field, made once for all entries: zeroing 64 KiB per entry
  // cost more than reading the archive's headers.
  std::vector<unsigned char> extraField;
};

// What the end of central directory record says (the zip64 one when there is one, as minizip
// chooses), and where it lies.
struct EndRecord {
  std::uint64_t at = 0;               // its offset in the file
  std::uint64_t disk = 0;             // the number of its disk
  std::uint64_t directoryDisk = 0;    // the disk on which the directory starts
  std::uint64_t entriesOnDisk = 0;
  std::uint64_t entries = 0;          // in all: minizip walks this many records
  std::uint64_t directoryBytes = 0;
  std::uint64_t directoryOffset = 0;  // as recorded, before the shift
  // Why the end records disagree with each other, or empty: a zip64 locator that counts several
  // disks (minizip then takes the plain end record), or a plain end record whose field is
  // neither its zip64 mark nor the zip64 end record's value (minizip reads the zip64 one alone,
  // unzip both).
  std::string disagreement;
};

// The most entries an update archive may hold. A real one holds a few hundred; empty entries pass
// every size limit, and each costs time and memory to check, make and report (400,000 of them
// took half a minute and 194 MB), so an archive over this is refused from its end record, or from
// its directory when the end record counts fewer, before a single entry is read. It is also the
// most that the plain end record's 16-bit count can say, plus one.
constexpr std::uint64_t kMaxEntries = 65536;

// The 32-bit value that says "see the zip64 extra field".
constexpr std::uint64_t kZip64Mark = 0xFFFFFFFFu;

// The little-endian number of `bytes` bytes at `data`, as the archive's records hold them.
std::uint64_t readLittle(const unsigned char* data, std::size_t bytes);

// Finds the end record in `file` as minizip does, and compares it with the other end records;
// false when there is none (no ZIP archive).
[[nodiscard]] bool findEndRecord(platform::ArchiveFile& file, EndRecord& end);

// Walks the central directory record by record, as unzip does, and answers why it and the end
// record `end` disagree (a count, the directory's size or place, a split archive), or why the end
// records disagree with each other, or that either counts more than kMaxEntries entries (the walk
// stops there), or an empty text when they agree; `archive.shift` and
// `archive.directoryStart` are set then.
[[nodiscard]] std::string checkDirectory(ArchiveRecords& archive, const EndRecord& end);

// The 32-bit local-header offset in the central record of minizip's current entry; false when the
// record there is not that entry's (`nameBytes` and `extraBytes` are minizip's lengths of it).
[[nodiscard]] bool readLocalHeaderOffset(ArchiveRecords& archive, std::uint64_t nameBytes,
                                         std::uint64_t extraBytes, std::uint32_t& offset);

// Checks the entry's local header at `localHeader` (an offset the archive records) against the
// central directory's `info` (whose sizes are the zip64 ones where marked) and `name`: the same
// method and name, and the same checksum and each 32-bit size either the real one or the zip64
// mark, in the local header or, when the local header says so, in the data descriptor after the
// data (with or without its signature, its sizes of 32 or 64 bits). Answers why they disagree
// (naming the field), or nullptr when they agree, with where the entry's data starts in the file
// in `dataOffset`.
[[nodiscard]] const char* checkLocalHeader(ArchiveRecords& archive, const unz_file_info64& info,
                                           const std::string& name, std::uint64_t localHeader,
                                           std::uint64_t& dataOffset);

}  // namespace broker::extraction
