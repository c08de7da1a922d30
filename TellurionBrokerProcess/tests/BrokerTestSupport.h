#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Helpers of the broker tests: running a program, reading a folder tree, writing archives.
namespace brokertest {

struct RunResult {
  int exitStatus = -1;  // -1 when the program did not exit normally
  std::string output;   // its standard output
};

// Runs `argv` (argv[0] a path, or a program name looked up in PATH) with the test's environment,
// in `workingFolder` when one is given, standard output captured.
RunResult run(const std::vector<std::string>& argv, const std::string& workingFolder = {});

// Every path below `root` (files, folders, links), relative to it, sorted; folders end in "/".
std::vector<std::string> listTree(const std::string& root);

void writeFile(const std::string& path, const std::string& content);

// Every line of the broker's log files ("TLLog-*") in the company folder `company`.
std::vector<std::string> brokerLogLines(const std::string& company);

struct ZipEntry {
  std::string name;     // stored as given, "\" and ".." included
  std::string content;  // ignored for a name ending in a separator
  bool stored = false;  // no compression, so the data can be found and damaged in the file
  // When set, the entry is written raw (deflated here unless stored) and its headers claim this
  // uncompressed size (and the checksum of that many first bytes) whatever the data holds.
  std::optional<std::uint64_t> declaredSize{};
};
// Writes a ZIP archive with minizip's writer, or adds the entries to an existing one.
void writeZip(const std::string& path, const std::vector<ZipEntry>& entries, bool append = false);

// An archive of one stored entry "lib/data.bin" of `payload` (more than 100 bytes), one byte of
// whose data is changed after its checksum was taken.
void writeZipWithBadChecksum(const std::string& path, const std::string& payload);

// `prefix` followed by four bytes chosen so that the whole has the CRC-32 `crc`: content of the
// same length and checksum as another, which an archive's checks cannot tell apart.
std::string withCrc32(const std::string& prefix, std::uint32_t crc);

// An entry of an archive written byte by byte, for the zip64 forms that no zip tool writes on
// request: where its sizes and its local header's offset stand.
struct CraftedEntry {
  std::string name;
  std::string content;
  bool deflated = true;
  // The local header's 32-bit sizes: the real ones; the zip64 mark without a zip64 extra field;
  // or zeros (checksum too), with a data descriptor of 64-bit sizes after the data, which begins
  // with its optional signature or (UnsignedDataDescriptor) without it.
  enum class Local { RealSizes, Zip64Mark, DataDescriptor, UnsignedDataDescriptor } local = Local::RealSizes;
  bool centralSizesInZip64 = false;   // both sizes marked in the central record, in its zip64 field
  bool centralOffsetInZip64 = false;  // the local header's offset likewise
  // When set, the central record's extra field as it stands (the 32-bit fields marked as above).
  std::optional<std::string> centralExtra{};
};
// The archive's bytes: a plain end of central directory record, or with `zip64End` a zip64 end
// record and its locator before a plain one whose counts, size and offset are the zip64 marks.
std::string craftZip(const std::vector<CraftedEntry>& entries, bool zip64End = false);

// Every path below `folder` (folders end in "/"), each file with its size, its first bytes and a
// checksum of the rest, so that a difference reads in one line.
std::vector<std::string> treeWithContents(const std::string& folder);

// Runs a shell-free program and fails the test when it does not exit with 0.
void runOk(const std::vector<std::string>& argv, const std::string& workingFolder = {});

}  // namespace brokertest
