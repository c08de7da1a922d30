#pragma once

#include "ArchiveExtractor.h"
#include "ArchiveRecords.h"

#include <unzip.h>
#include <zlib.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The checks that an archive passes before anything of it is written: each entry's header (name,
// kind, method, sizes) and the declared total against the limits. Part of the extraction
// (ArchiveExtractor.h); the calling thread only.
namespace broker::extraction {

// Longer names are not part of the archive format we produce; refusing them keeps the name
// buffer fixed.
constexpr std::size_t kMaxEntryNameBytes = 255;
// The two compression methods that zip tools write and we unpack.
constexpr unsigned long kStored = 0;
constexpr unsigned long kDeflated = Z_DEFLATED;
// The extraction's lines carry the operation's name, which the log's readers know, whichever of
// its helpers writes them.
constexpr const char* kExtractArchive = "extractArchive";
// A refused archive is named so on standard output and in the log, whether the whole archive or
// one entry's data gives the reason.
constexpr const char* kRefusalOutput = "refusing archive: %s\n";
constexpr const char* kRefusalLog = "Refusing the archive: ";

// What a printf-style `format` makes of `args`.
std::string formatLine(const char* format, va_list args);
// The log's words for why the extraction stopped: "Unzip stopped: " and the line that
// standard output shows (without its end of line), to be shown escaped as outside text.
std::string stopLogText(const std::string& outputLine);
// Says why the extraction stops on standard output, in unzip's words, and the same in the log:
// nobody reads the broker's standard output when the launcher runs it.
__attribute__((format(printf, 1, 2))) void stopExtraction(const char* format, ...);

struct EntryHeader {
  unz_file_info64 info{};  // the sizes already taken from the zip64 extra field where marked
  std::string name;
  std::uint64_t localHeader = 0;  // the local header's offset, likewise
  bool zip64Intact = true;  // false when a value marked as zip64 is missing from the extra field
};

// Reads the current entry's header; answers minizip's error code, UNZ_OK on success.
[[nodiscard]] int readHeader(ArchiveRecords& archive, EntryHeader& header);
bool isFolderEntry(const std::string& name);
// Why an entry must not be unpacked, or nullptr when it may.
const char* refusalReason(const EntryHeader& header);
// Every entry is checked before the first byte is written, so a hostile archive leaves the
// extraction folder exactly as it was: its header, its local header against its central record,
// and that no two entries' local headers and data share a byte, nor reach into the central
// directory (unzip's "overlapped components": entries that reuse each other's data unpack to
// far more than the archive holds). Adds up the sizes the entries declare in `declaredBytes`,
// and answers where each entry's data starts in the file, in archive order, in `dataOffsets`.
[[nodiscard]] bool checkAllEntries(ArchiveRecords& archive, std::uint64_t& declaredBytes,
                                   std::vector<std::uint64_t>& dataOffsets);
// Says on standard output and in the log that the archive is refused, and why.
void refuseArchive(const std::string& why);
// The declared total against the limits and the free space of the extraction folder `folder`
// (the text), asked through `heldFolder` (a path that leads to the folder held open, whatever has
// its name meanwhile). Each entry is later held to its declared size while it inflates, so the
// data actually written stays within the same bounds.
[[nodiscard]] bool checkTotalSize(std::uint64_t declaredBytes, std::uint64_t archiveBytes, const std::string& folder,
                                  const std::string& heldFolder, const ExtractionLimits& limits);

}  // namespace broker::extraction
