#pragma once

#include <optional>
#include <string>
#include <vector>

namespace broker {

// Unpacks a ZIP archive, writing its progress to standard output. Of `args` it reads the texts
// after the first: "-x" (extract with stored paths) and "-d <folder>" (where to extract; the
// process changes its working folder there and never back), the first other text being the
// archive. Every entry name is checked before anything is written: an absolute name, a ".."
// level, a drive letter, a symbolic-link entry, an encrypted entry or a name over 255 bytes
// refuses the whole archive. A file that the archive marks executable is made executable.
// Returns 0 when every entry was written whole, 1 otherwise (archive
// not openable, refused entry, damaged entry, failed write). Ends the process with -1 when the
// folder cannot be entered. Runs on the caller's thread.
[[nodiscard]] int extractArchive(const std::vector<std::string>& args);

// The entry name as a relative path below the extraction folder, with "/" between levels
// ("\" is accepted as a separator, empty and "." levels dropped); nullopt when the name would
// lead outside that folder. An entry naming the folder itself gives an empty text.
[[nodiscard]] std::optional<std::string> safeEntryPath(const std::string& entryName);

}  // namespace broker
