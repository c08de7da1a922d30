/*
 * Test helpers that run programs, read folder trees and broker log files, and build ZIP archives
 * either through minizip's writer or byte by byte. run wraps tltest::runProgram, and runOk adds a
 * check on the exit status. writeZip decides for each entry between a normal write and a raw write
 * whose headers claim a declared size. writeZipWithBadChecksum and withCrc32 build on it for
 * damaged or colliding content. craftZip lays out local headers, central records and end records
 * itself, tracking each local header's offset and the directory's offset as it appends.
 */
#include "BrokerTestSupport.h"

#include <gtest/gtest.h>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestEnvironment.h"

extern char** environ;

namespace fs = std::filesystem;

namespace brokertest {

RunResult run(const std::vector<std::string>& argv, const std::string& workingFolder) {
  tltest::ProgramResult ran = tltest::runProgram(argv, workingFolder, 1);
  // A status of -1 alone can mean a signal; only a capture starting with "cannot start " is taken
  // as a launch failure, reported without aborting so the caller still gets the result.
  if (ran.exitStatus == -1 && ran.captured.rfind("cannot start ", 0) == 0) ADD_FAILURE() << ran.captured;
  RunResult result;
  result.exitStatus = ran.exitStatus;
  result.output = std::move(ran.captured);
  return result;
}

void runOk(const std::vector<std::string>& argv, const std::string& workingFolder) {
  RunResult r = run(argv, workingFolder);
  // A fatal assertion returns from runOk only; the calling test goes on unless it checks
  // HasFatalFailure.
  ASSERT_EQ(r.exitStatus, 0) << argv[0] << " failed: " << r.output;
}

std::vector<std::string> listTree(const std::string& root) {
  std::vector<std::string> paths;
  // The iterator does not descend into linked folders, so a link to a folder is listed once and
  // its contents are not.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    // is_directory follows links, so the link check keeps a link to a folder from gaining a
    // trailing "/".
    if (it->is_directory() && !it->is_symlink()) rel += "/";
    paths.push_back(rel);
  }
  // Iteration order is unspecified; sorting makes two trees comparable as vectors.
  std::sort(paths.begin(), paths.end());
  return paths;
}

void writeFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  // Binary mode and truncation write the bytes exactly, replacing any earlier file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::vector<std::string> brokerLogLines(const std::string& company) {
  std::vector<std::string> lines;
  for (const fs::directory_entry& entry : fs::directory_iterator(company)) {
    // Only files named "TLLog-*" are read, in directory order, so lines of several logs follow no
    // set order.
    if (entry.path().filename().string().rfind("TLLog-", 0) != 0) continue;
    std::istringstream log(tltest::readFile(entry.path().string()));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
  }
  return lines;
}

namespace {

std::string deflateRaw(const std::string& content) {
  // The bound plus slack lets one Z_FINISH call finish the stream; total_out then trims the
  // buffer.
  std::string deflated(compressBound(static_cast<uLong>(content.size())) + 64, '\0');
  z_stream stream{};
  // Negative window bits give a raw deflate stream without zlib header or trailer, as ZIP entries
  // hold it.
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(deflated.data());
  stream.avail_out = static_cast<uInt>(deflated.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  deflated.resize(stream.total_out);
  deflateEnd(&stream);
  return deflated;
}

uLong checksum(const std::string& data, std::size_t bytes) {
  // `bytes` lets a caller checksum only a prefix of `data`.
  return crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(bytes));
}

// Adds `e` raw, its headers carrying e.declaredSize instead of the real size.
void writeLyingEntry(zipFile zf, const ZipEntry& e) {
  const std::string data = e.stored ? e.content : deflateRaw(e.content);
  // The checksum covers at most the real content: a 10-byte content declared as 4 gets the CRC of
  // its first 4 bytes, declared as 1000 the CRC of all 10.
  const std::size_t claimed = static_cast<std::size_t>(std::min<std::uint64_t>(*e.declaredSize, e.content.size()));
  zip_fileinfo info{};
  const int method = e.stored ? 0 : Z_DEFLATED;
  // raw=1 makes minizip store the already deflated bytes unchanged instead of compressing them
  // again.
  ASSERT_EQ(zipOpenNewFileInZip2(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                 e.stored ? 0 : Z_BEST_COMPRESSION, /*raw=*/1),
            ZIP_OK);
  ASSERT_EQ(zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
  // The raw close writes the given size and checksum into the headers in place of those of the
  // written data.
  ASSERT_EQ(zipCloseFileInZipRaw64(zf, *e.declaredSize, checksum(e.content, claimed)), ZIP_OK);
}

void putLittle(std::string& out, std::uint64_t value, int bytes) {
  // Little-endian, low byte first: 0x1234 in 2 bytes gives 0x34 then 0x12; bits above `bytes` are
  // dropped.
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

void writeZip(const std::string& path, const std::vector<ZipEntry>& entries, bool append) {
  // In append mode the entries are added to the existing archive's central directory.
  zipFile zf = zipOpen64(path.c_str(), append ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE);
  ASSERT_NE(zf, nullptr);
  for (const ZipEntry& e : entries) {
    if (e.declaredSize) {
      writeLyingEntry(zf, e);
      continue;
    }
    zip_fileinfo info{};
    // A fixed time keeps the archive's bytes the same from run to run.
    info.tmz_date.tm_year = 2021;
    info.tmz_date.tm_mon = 4;  // May
    info.tmz_date.tm_mday = 17;
    info.tmz_date.tm_hour = 10;
    ASSERT_EQ(zipOpenNewFileInZip64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    e.stored ? 0 : Z_DEFLATED, e.stored ? 0 : Z_DEFAULT_COMPRESSION, 0),
              ZIP_OK);
    // An empty content skips the write and leaves an entry of zero bytes.
    if (!e.content.empty()) {
      ASSERT_EQ(zipWriteInFileInZip(zf, e.content.data(), static_cast<unsigned>(e.content.size())), ZIP_OK);
    }
    ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

void writeZipWithBadChecksum(const std::string& path, const std::string& payload) {
  writeZip(path, {{"lib/data.bin", payload, /*stored=*/true}});
  std::string bytes = tltest::readFile(path);
  // The entry is stored, so the payload appears verbatim in the file; flipping the low bit of its
  // 101st byte changes the data but not the checksum in the headers.
  bytes[bytes.find(payload) + 100] ^= 1;
  writeFile(path, bytes);
}

std::string withCrc32(const std::string& prefix, std::uint32_t crc) {
  // The reflected CRC-32 table: the top bytes of its 256 values differ, so each step can be
  // undone from its result alone.
  std::uint32_t table[256];
  // Maps a table value's top byte back to its index, which the differing top bytes make unique.
  std::uint8_t byTopByte[256];
  for (std::uint32_t k = 0; k < 256; ++k) {
    std::uint32_t value = k;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    table[k] = value;
    byTopByte[value >> 24] = static_cast<std::uint8_t>(k);
  }
  // The register after the prefix, and the register wanted after four more bytes: stepping back
  // four zero bytes from the wanted one gives the register that the four bytes must make of it.
  const std::uint32_t start = ~static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(prefix.data()),
                                                                   static_cast<uInt>(prefix.size())));
  // zlib's crc32 returns the register inverted, so inverting the target gives the register wanted.
  std::uint32_t wanted = ~crc;
  for (int step = 0; step < 4; ++step) {
    const std::uint8_t k = byTopByte[wanted >> 24];
    // A forward step with a zero byte makes the new top byte that of table[k], where k is the old
    // low byte; removing table[k] and shifting back restores the old register.
    wanted = ((wanted ^ table[k]) << 8) | k;
  }
  // Feeding four bytes into `start` equals feeding zeros into start XOR those bytes as a
  // little-endian word, so the patch is the difference from `wanted`.
  const std::uint32_t patch = wanted ^ start;
  std::string result = prefix;
  for (int i = 0; i < 4; ++i) result += static_cast<char>((patch >> (8 * i)) & 0xFF);
  return result;
}

std::string craftZip(const std::vector<CraftedEntry>& entries, bool zip64End) {
  constexpr std::uint64_t kMark = 0xFFFFFFFFu;
  std::string archive, central;
  for (const CraftedEntry& e : entries) {
    const std::string data = e.deflated ? deflateRaw(e.content) : e.content;
    const uLong crc = checksum(e.content, e.content.size());
    // Taken before the header is written: the central record points at the header's first byte.
    const std::uint64_t offset = archive.size();
    const bool descriptor =
        e.local == CraftedEntry::Local::DataDescriptor || e.local == CraftedEntry::Local::UnsignedDataDescriptor;
    const int method = e.deflated ? Z_DEFLATED : 0;
    const std::uint64_t localCompressed = descriptor ? 0 : e.local == CraftedEntry::Local::Zip64Mark ? kMark : data.size();
    const std::uint64_t localUncompressed =
        descriptor ? 0 : e.local == CraftedEntry::Local::Zip64Mark ? kMark : e.content.size();
    // Local header: signature, version 4.5, flags, method, DOS time and date, checksum, sizes,
    // name and extra lengths.
    putLittle(archive, 0x04034b50, 4);
    putLittle(archive, 45, 2);
    // Flag bit 3 (value 8) tells readers that the sizes and checksum follow the data.
    putLittle(archive, descriptor ? 8 : 0, 2);
    putLittle(archive, method, 2);
    putLittle(archive, 0x5000, 2);
    putLittle(archive, 0x52B1, 2);
    putLittle(archive, descriptor ? 0 : crc, 4);
    putLittle(archive, localCompressed, 4);
    putLittle(archive, localUncompressed, 4);
    putLittle(archive, e.name.size(), 2);
    // The local extra length is always 0, so a Zip64Mark header has no zip64 field to resolve its
    // marks.
    putLittle(archive, 0, 2);
    archive += e.name + data;
    if (descriptor) {
      if (e.local == CraftedEntry::Local::DataDescriptor) putLittle(archive, 0x08074b50, 4);
      putLittle(archive, crc, 4);
      putLittle(archive, data.size(), 8);
      putLittle(archive, e.content.size(), 8);
    }
    std::string zip64;
    // The zip64 field holds the uncompressed size before the compressed one, then the offset, only
    // for the fields marked.
    if (e.centralSizesInZip64) {
      putLittle(zip64, e.content.size(), 8);
      putLittle(zip64, data.size(), 8);
    }
    if (e.centralOffsetInZip64) putLittle(zip64, offset, 8);
    std::string extra;
    // A given extra replaces the built one, while the 32-bit fields stay marked by the flags.
    if (e.centralExtra) {
      extra = *e.centralExtra;
    } else if (!zip64.empty()) {
      // Header ID 1 is the zip64 extended field; its length is 16 with both sizes, 24 with the
      // offset as well.
      putLittle(extra, 0x0001, 2);
      putLittle(extra, zip64.size(), 2);
      extra += zip64;
    }
    // Central record: as the local header, then made-by and needed versions, comment length,
    // disk, attributes (a Unix file rw-r--r--) and the local header's offset.
    putLittle(central, 0x02014b50, 4);
    putLittle(central, 0x031E, 2);
    putLittle(central, 45, 2);
    putLittle(central, descriptor ? 8 : 0, 2);
    putLittle(central, method, 2);
    putLittle(central, 0x5000, 2);
    putLittle(central, 0x52B1, 2);
    putLittle(central, crc, 4);
    putLittle(central, e.centralSizesInZip64 ? kMark : data.size(), 4);
    putLittle(central, e.centralSizesInZip64 ? kMark : e.content.size(), 4);
    putLittle(central, e.name.size(), 2);
    putLittle(central, extra.size(), 2);
    putLittle(central, 0, 2);
    putLittle(central, 0, 2);
    putLittle(central, 0, 2);
    putLittle(central, std::uint64_t{0100644} << 16, 4);
    putLittle(central, e.centralOffsetInZip64 ? kMark : offset, 4);
    central += e.name + extra;
  }
  // Every local entry precedes the directory, so its offset is the archive's size at this point.
  const std::uint64_t directoryOffset = archive.size();
  archive += central;
  if (zip64End) {
    // Zip64 end record: signature, its size after this field, made-by and needed versions, its
    // disk and the directory's, the two counts, the directory's size and offset.
    const std::uint64_t recordOffset = archive.size();
    putLittle(archive, 0x06064b50, 4);
    // 44 counts the fields after this one: 2 + 2 + 8 (both disks) + 8 + 8 + 8 + 8.
    putLittle(archive, 44, 8);
    putLittle(archive, 45, 2);
    putLittle(archive, 45, 2);
    putLittle(archive, 0, 8);
    putLittle(archive, entries.size(), 8);
    putLittle(archive, entries.size(), 8);
    putLittle(archive, central.size(), 8);
    putLittle(archive, directoryOffset, 8);
    // Its locator: the record's disk, its offset, one disk in all.
    putLittle(archive, 0x07064b50, 4);
    putLittle(archive, 0, 4);
    putLittle(archive, recordOffset, 8);
    putLittle(archive, 1, 4);
  }
  putLittle(archive, 0x06054b50, 4);
  putLittle(archive, 0, 4);
  // With zip64End the counts, size and offset carry the marks, so a reader must take them from the
  // zip64 record.
  putLittle(archive, zip64End ? 0xFFFF : entries.size(), 2);
  putLittle(archive, zip64End ? 0xFFFF : entries.size(), 2);
  putLittle(archive, zip64End ? kMark : central.size(), 4);
  putLittle(archive, zip64End ? kMark : directoryOffset, 4);
  putLittle(archive, 0, 2);
  return archive;
}

std::vector<std::string> treeWithContents(const std::string& folder) {
  std::vector<std::string> tree = listTree(folder);
  for (std::string& path : tree) {
    // Folders keep their bare "/" line.
    if (path.back() == '/') continue;
    const std::string content = tltest::readFile(folder + "/" + path);
    // std::hash's value depends on the library, so these lines compare only within one build.
    path += " " + std::to_string(content.size()) + " bytes \"" + content.substr(0, 8) + "...\" hash " +
            std::to_string(std::hash<std::string>()(content));
  }
  return tree;
}

}  // namespace brokertest
