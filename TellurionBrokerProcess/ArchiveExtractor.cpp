#include "ArchiveExtractor.h"

#include "ExitCodes.h"
#include "OutputFile.h"
#include "TLLogger.h"

#include <unzip.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

namespace fs = std::filesystem;

namespace broker {
namespace {

constexpr const char* kCategory = "update";
// One piece of entry data in memory at a time, whatever the entry's size.
constexpr std::size_t kBufferBytes = 8192;
// Longer names are not part of the archive format we produce; refusing them keeps the name
// buffer fixed.
constexpr std::size_t kMaxEntryNameBytes = 255;
// Unix file-type bits that zip tools keep in the high half of the external attributes.
constexpr unsigned long kUnixTypeMask = 0170000;
constexpr unsigned long kUnixSymlink = 0120000;
constexpr unsigned long kUnixAnyExecute = 0111;
// General-purpose flag bit 0: the entry is encrypted.
constexpr unsigned long kEncryptedFlag = 0x1;

struct ArchiveCloser {
  void operator()(void* file) const { unzClose(file); }
};
using ArchiveHandle = std::unique_ptr<void, ArchiveCloser>;

struct EntryHeader {
  unz_file_info64 info{};
  std::string name;
};

// Reads the current entry's header; prints the minizip error and answers false on failure.
bool readHeader(unzFile archive, EntryHeader& header) {
  char nameBuffer[kMaxEntryNameBytes + 1] = {};
  int err = unzGetCurrentFileInfo64(archive, &header.info, nameBuffer, sizeof(nameBuffer), nullptr,
                                    0, nullptr, 0);
  if (err != UNZ_OK) {
    std::printf("error %d with zipfile in unzGetCurrentFileInfo\n", err);
    return false;
  }
  // Kept with its length, so a NUL byte inside the name stays visible to the checks.
  std::size_t stored = header.info.size_filename;
  if (stored > kMaxEntryNameBytes) stored = kMaxEntryNameBytes;
  header.name.assign(nameBuffer, stored);
  return true;
}

bool isFolderEntry(const std::string& name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Why an entry must not be unpacked, or nullptr when it may.
const char* refusalReason(const EntryHeader& header) {
  if (header.info.size_filename > kMaxEntryNameBytes) return "name longer than 255 bytes";
  if ((header.info.flag & kEncryptedFlag) != 0) return "encrypted entry";
  if (((header.info.external_fa >> 16) & kUnixTypeMask) == kUnixSymlink) return "symbolic link";
  std::optional<std::string> relative = safeEntryPath(header.name);
  if (!relative) return "leads outside the extraction folder";
  if (relative->empty() && !isFolderEntry(header.name)) return "names the extraction folder";
  return nullptr;
}

// Every entry is checked before the first byte is written, so a hostile archive leaves the
// version folder exactly as it was.
bool checkAllEntries(unzFile archive) {
  for (int err = unzGoToFirstFile(archive); err != UNZ_END_OF_LIST_OF_FILE;
       err = unzGoToNextFile(archive)) {
    if (err != UNZ_OK) {
      std::printf("error %d with zipfile in unzGoToNextFile\n", err);
      return false;
    }
    EntryHeader header;
    if (!readHeader(archive, header)) return false;
    if (const char* reason = refusalReason(header)) {
      std::printf("refusing entry %s: %s\n", header.name.c_str(), reason);
      TL_ERROR_LOG(kCategory, "Refusing archive entry " << header.name << ": " << reason);
      return false;
    }
  }
  return true;
}

// The entry's DOS date and time, read as local time.
std::time_t entryTime(const tm_unz& date) {
  std::tm local{};
  local.tm_year = static_cast<int>(date.tm_year) - 1900;
  local.tm_mon = static_cast<int>(date.tm_mon);
  local.tm_mday = static_cast<int>(date.tm_mday);
  local.tm_hour = static_cast<int>(date.tm_hour);
  local.tm_min = static_cast<int>(date.tm_min);
  local.tm_sec = static_cast<int>(date.tm_sec);
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// True when `folder` resolves to `root` or a place below it, through whatever links the existing
// part of its path may hold (a compatible update copies the running version's links). Asked
// before any folder is made, so that not even an empty folder appears outside `root`.
bool staysBelow(const fs::path& root, const fs::path& folder) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  fs::path relative = resolved.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

void reportOutside(const EntryHeader& header, const fs::path& root) {
  std::printf("error opening %s\n", header.name.c_str());
  TL_ERROR_LOG(kCategory, "Refusing archive entry " << header.name
                                                     << ": its folder leads outside " << root.string());
}

// Copies the open entry's data into `target`; false after printing what failed.
bool writeEntry(unzFile archive, const EntryHeader& header, const fs::path& target,
                std::vector<char>& buffer) {
  platform::OutputFile out;
  int error = 0;
  if (!out.open(target.string(), error)) {
    std::printf("error opening %s\n", header.name.c_str());
    TL_ERROR_LOG(kCategory, "Cannot write " << target.string() << ": " << std::strerror(error));
    return false;
  }
  std::printf(" extracting: %s\n", header.name.c_str());
  for (;;) {
    int read = unzReadCurrentFile(archive, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (read < 0) {
      std::printf("error %d with zipfile in unzReadCurrentFile\n", read);
      return false;
    }
    if (read == 0) break;
    if (!out.write(buffer.data(), static_cast<std::size_t>(read), error)) {
      std::printf("error in writing extracted file\n");
      TL_ERROR_LOG(kCategory, "Cannot write " << target.string() << ": " << std::strerror(error));
      return false;
    }
  }
  // A file's time is only worth setting when its data is whole; a failure here loses nothing.
  if (!out.setModificationTime(entryTime(header.info.tmu_date), error)) {
    TL_WARN_LOG(kCategory, "Cannot set the time of " << target.string() << ": " << std::strerror(error));
  }
  // The broker and the registration programs travel in the archive: without their execute
  // permission the installed version could not run its own next update.
  if (((header.info.external_fa >> 16) & kUnixAnyExecute) != 0 && !out.makeExecutable(error)) {
    std::printf("error in writing extracted file\n");
    TL_ERROR_LOG(kCategory, "Cannot make " << target.string() << " executable: " << std::strerror(error));
    return false;
  }
  if (!out.close(error)) {
    std::printf("error in writing extracted file\n");
    TL_ERROR_LOG(kCategory, "Cannot write " << target.string() << ": " << std::strerror(error));
    return false;
  }
  return true;
}

// Unpacks the current entry below `root`; false after printing what failed.
bool extractEntry(unzFile archive, const fs::path& root, std::vector<char>& buffer) {
  EntryHeader header;
  if (!readHeader(archive, header)) return false;
  std::optional<std::string> relative = safeEntryPath(header.name);
  if (!relative || refusalReason(header) != nullptr) return false;  // checked before; belt and braces
  fs::path target = root / *relative;
  std::error_code ec;
  if (isFolderEntry(header.name)) {
    if (!staysBelow(root, target)) {
      reportOutside(header, root);
      return false;
    }
    std::printf("creating directory: %s\n", header.name.c_str());
    // A folder that cannot be made here is made, or reported, by the first file inside it.
    fs::create_directories(target, ec);
    return true;
  }
  int err = unzOpenCurrentFilePassword(archive, nullptr);
  if (err != UNZ_OK) {
    std::printf("error %d with zipfile in unzOpenCurrentFilePassword\n", err);
    return false;
  }
  bool written = false;
  if (!staysBelow(root, target.parent_path())) {
    reportOutside(header, root);
  } else if (fs::create_directories(target.parent_path(), ec); ec) {
    std::printf("couldn't create directory %s\n", target.parent_path().string().c_str());
    std::printf("error opening %s\n", header.name.c_str());
  } else {
    written = writeEntry(archive, header, target, buffer);
  }
  // Closing checks the CRC, so a damaged entry is found here even when every read succeeded.
  err = unzCloseCurrentFile(archive);
  if (err != UNZ_OK) {
    std::printf("error %d with zipfile in unzCloseCurrentFile\n", err);
    return false;
  }
  return written;
}

}  // namespace

std::optional<std::string> safeEntryPath(const std::string& entryName) {
  if (entryName.empty() || entryName.find('\0') != std::string::npos) return std::nullopt;
  if (entryName.front() == '/' || entryName.front() == '\\') return std::nullopt;
  std::string result;
  std::size_t start = 0;
  bool first = true;
  while (start <= entryName.size()) {
    std::size_t end = entryName.find_first_of("/\\", start);
    if (end == std::string::npos) end = entryName.size();
    std::string level = entryName.substr(start, end - start);
    start = end + 1;
    if (level.empty() || level == ".") continue;
    if (level == "..") return std::nullopt;
    // "C:" or "C:name" at the front is a drive on the system that made the archive.
    if (first && level.size() >= 2 && level[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(level[0]))) {
      return std::nullopt;
    }
    first = false;
    if (!result.empty()) result += '/';
    result += level;
  }
  return result;
}

int extractArchive(const std::vector<std::string>& args) {
  std::string archivePath;
  std::string folder = ".";
  for (std::size_t i = 1; i < args.size() && i <= 4; ++i) {
    const std::string& text = args[i];
    if (!text.empty() && text.front() == '-') {
      for (char option : text.substr(1)) {
        if (option == 'd' && i + 1 < args.size()) folder = args[++i];
      }
    } else if (archivePath.empty()) {
      archivePath = text;
    }
  }

  ArchiveHandle archive(unzOpen64(archivePath.c_str()));
  if (!archive) archive.reset(unzOpen64((archivePath + ".zip").c_str()));
  if (!archive) {
    std::printf("Cannot open %s or %s.zip\n", archivePath.c_str(), archivePath.c_str());
    std::fflush(stdout);
    return 1;
  }
  std::printf("%s opened\n", archivePath.c_str());

  if (!checkAllEntries(archive.get())) {
    std::fflush(stdout);
    return 1;
  }

  std::error_code ec;
  fs::current_path(folder, ec);
  if (ec) {
    std::printf("Error changing into %s, aborting\n", folder.c_str());
    std::fflush(stdout);
    std::exit(kCannotEnterFolder);
  }
  fs::path root = fs::current_path(ec);
  if (ec) {
    std::printf("Error changing into %s, aborting\n", folder.c_str());
    std::fflush(stdout);
    std::exit(kCannotEnterFolder);
  }

  std::vector<char> buffer;
  try {
    buffer.resize(kBufferBytes);
  } catch (const std::bad_alloc&) {
    std::printf("Error allocating memory\n");
    std::fflush(stdout);
    return 1;
  }

  int result = 0;
  for (int err = unzGoToFirstFile(archive.get()); err != UNZ_END_OF_LIST_OF_FILE;
       err = unzGoToNextFile(archive.get())) {
    if (err != UNZ_OK) {
      std::printf("error %d with zipfile in unzGoToNextFile\n", err);
      result = 1;
      break;
    }
    if (!extractEntry(archive.get(), root, buffer)) {
      result = 1;
      break;
    }
  }
  std::fflush(stdout);
  return result;
}

}  // namespace broker
