#pragma once

#include <unzip.h>

#include <cstddef>
#include <cstdint>

namespace broker::platform {
class ArchiveFile;
}

// The records of a ZIP archive that the extraction reads itself, beside minizip's walk over the
// central directory: minizip keeps each entry's local-header offset to itself and, on a 64-bit
// Linux, never takes one from a zip64 extra field (it compares the 32-bit mark with a 64-bit -1);
// and it refuses a local header whose 32-bit sizes are the real ones while the central directory
// gives them in its zip64 extra field. unzip reads both forms, and so does the extraction. Part of
// the extraction (ArchiveExtractor.h); the calling thread only.
namespace broker::extraction {

// The archive open for the checks and the preparation: minizip's handle, and the file it reads.
struct ArchiveRecords {
  unzFile handle = nullptr;
  platform::ArchiveFile* file = nullptr;  // must outlive this
  // Bytes in front of the archive proper (a self-extractor's program), as minizip counts them:
  // every offset that the archive records is this much further on in the file.
  std::uint64_t shift = 0;
};

// The 32-bit value that says "see the zip64 extra field".
constexpr std::uint64_t kZip64Mark = 0xFFFFFFFFu;

// The little-endian number of `bytes` bytes at `data`, as the archive's records hold them.
std::uint64_t readLittle(const unsigned char* data, std::size_t bytes);

// Finds where the archive proper starts in `file`, as minizip does from the end of the central
// directory (the zip64 one when there is one); false when there is no such record.
[[nodiscard]] bool findShift(platform::ArchiveFile& file, std::uint64_t& shift);

// The 32-bit local-header offset in the central record of minizip's current entry; false when the
// record there is not that entry's (`nameBytes` and `extraBytes` are minizip's lengths of it).
[[nodiscard]] bool readLocalHeaderOffset(ArchiveRecords& archive, std::uint64_t nameBytes,
                                         std::uint64_t extraBytes, std::uint32_t& offset);

// The entry's local header at `localHeader` (an offset the archive records), checked against the
// central directory's `info` (whose sizes are the zip64 ones where marked): the same method and
// name length, and, unless a data descriptor follows the data, the same checksum and each 32-bit
// size either the real one or the zip64 mark. Answers where the entry's data starts in the file;
// false when the local header is missing or disagrees.
[[nodiscard]] bool findEntryData(ArchiveRecords& archive, const unz_file_info64& info,
                                 std::uint64_t localHeader, std::uint64_t& dataOffset);

}  // namespace broker::extraction
