// Feeds arbitrary bytes to the broker's extraction as an update archive: the end record, the
// central directory, the local headers, the entry checks and the unpacking into a folder of its
// own. Checks that the extraction answers success or failure (never anything else: its folder
// exists) and that what it wrote stays within the bound it was given.
#include "ArchiveExtractor.h"
#include "ArchiveFile.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Small, so that an input that declares large entries is refused or stopped early.
constexpr std::uint64_t kMaxTotalBytes = std::uint64_t{1} << 20;

// The fuzzer's own folder, made once: the archive and the folder it is unpacked into.
const fs::path& workFolder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "archive-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return folder;
}

std::uint64_t bytesBelow(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path archive = workFolder() / "download.vz";
  const fs::path folder = workFolder() / "unpacked";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  fs::remove_all(folder);
  fs::create_directory(folder);
  int error = 0;
  std::unique_ptr<broker::platform::ArchiveFile> file = broker::platform::ArchiveFile::open(archive.string(), error);
  if (!file) std::abort();

  broker::ExtractionLimits limits;
  limits.maxTotalBytes = kMaxTotalBytes;
  limits.minFreeBytesLeft = 0;
  const int result = broker::extractArchive(*file, archive.string(), folder.string(), limits);

  if (result != 0 && result != 1) std::abort();
  if (bytesBelow(folder) > kMaxTotalBytes) std::abort();
  return 0;
}
