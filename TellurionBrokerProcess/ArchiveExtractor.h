#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tl::platform {
class OpenFolder;
}  // namespace tl::platform

namespace broker {

namespace platform {
class ArchiveFile;
}  // namespace platform

// Bounds on what one archive may write, against archives built to inflate far beyond their own
// size. The defaults suit real updates: a whole version is a few hundred MB unpacked and its
// files (mostly compiled code) shrink to a third at best.
struct ExtractionLimits {
  // Bytes of file data that one archive may unpack to in all.
  std::uint64_t maxTotalBytes = std::uint64_t{4} << 30;
  // ... and at most this many times the archive's own size.
  std::uint64_t maxExpansion = 200;
  // Free space that must remain on the target's file system afterwards, so that the user's
  // system and our own logs still have room.
  std::uint64_t minFreeBytesLeft = std::uint64_t{256} << 20;
};

// Unpacks a ZIP archive, writing its progress to standard output. Of `args` it reads the texts
// after the first: "-x" (extract with stored paths) and "-d <folder>" (where to extract), the
// first other text being the archive. The folder is opened once and everything is made relative
// to it: the process's working folder stays as it was. Every folder and file below it is reached
// level by level from its descriptor, never following a link at any level: a folder swapped for a
// link while the archive is unpacked fails the entry that meets it (nothing is written there).
// Every entry is checked before anything is written: an absolute name, a ".." level, a drive
// letter, a name holding a NUL byte or over 255 bytes, a symbolic-link entry or an encrypted
// entry refuses the whole archive, and so do records that disagree with each other (the end
// record with the central directory, a local header with its central record, entries whose data
// overlap: EntryChecks.h; the line says which and how), and a declared total size over `limits`
// or over the free space (less its margin); the data actually inflated is counted against the
// same bounds. A file that the archive marks executable is made executable.
// Returns 0 when every entry was written whole, 1 otherwise (archive
// not openable, refused entry, damaged entry, failed write), and kCannotEnterFolder (-1), after
// printing "Error changing into <folder>, aborting", when the folder cannot be opened; the broker's
// main() ends the process with that code. The headers are read and the folders made on the caller's thread;
// the files are then written on up to four threads, the caller's among them, all joined before
// it returns. The output reads as if the entries were unpacked one after another, up to the first
// that failed in archive order.
[[nodiscard]] int extractArchive(const std::vector<std::string>& args,
                                 const ExtractionLimits& limits = {});

// The same for an archive already open: every header and every entry is read from `file`, never
// through a path again, so what was checked of that file is what is unpacked. `name` only names
// the archive in the output; `folder` is the "-d" folder. `file` must outlive the call.
[[nodiscard]] int extractArchive(platform::ArchiveFile& file, const std::string& name,
                                 const std::string& folder, const ExtractionLimits& limits = {});

// The same, unpacking into the folder `folderName` inside the open folder `base` (opened without
// following a link there), whose path is `folderPath` (its free space is asked by it, and the
// refusals name it); `shownFolder` is what "Error changing into" calls it (the folder the caller
// was asked for, where `folderName` is a place it unpacks into first).
[[nodiscard]] int extractArchive(platform::ArchiveFile& file, const std::string& name,
                                 const tl::platform::OpenFolder& base, const std::string& folderName,
                                 const std::string& folderPath, const std::string& shownFolder,
                                 const ExtractionLimits& limits = {});

// The entry name as a relative path below the extraction folder, with "/" between levels
// ("\" is accepted as a separator, empty and "." levels dropped); nullopt when the name would
// lead outside that folder. An entry naming the folder itself gives an empty text.
[[nodiscard]] std::optional<std::string> safeEntryPath(const std::string& entryName);

}  // namespace broker
