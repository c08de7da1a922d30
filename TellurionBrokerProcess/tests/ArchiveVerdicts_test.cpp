// The broker program and `unzip -t` on the same archives written byte by byte, whose records
// disagree with each other: the end record with the central directory, central records with each
// other (entries sharing data) and with their local headers, and names that a C string cuts.
// Each archive is signed as an update for the version it is installed as, so that only the
// extraction can refuse it.
#include "BrokerFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace brokertest;

namespace {

// Where the n-th (from 0) record with `signature` starts in `zip` (the entries hold no "PK").
std::size_t nth(const std::string& zip, const char* signature, int n) {
  std::size_t at = zip.find(signature);
  for (int i = 0; i < n && at != std::string::npos; ++i) at = zip.find(signature, at + 1);
  EXPECT_NE(at, std::string::npos);
  return at;
}
std::size_t localHeader(const std::string& zip, int n) { return nth(zip, "PK\x03\x04", n); }
std::size_t centralRecord(const std::string& zip, int n) { return nth(zip, "PK\x01\x02", n); }
std::size_t endRecord(const std::string& zip) { return zip.size() - 22; }

void put(std::string& zip, std::size_t at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) zip[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string changed(std::string zip, const std::function<void(std::string&)>& change) {
  change(zip);
  return zip;
}

// Fails if the broker installs an archive whose records disagree, or refuses it without saying
// which records and how, where unzip reads the records one by one:
// - an end record that counts fewer entries than the central directory holds installed only the
//   counted ones, with success (minizip walks as many records as the end record counts);
// - two central records that share one local header, or an entry whose data runs over the next
//   entry's header or into the central directory, were installed (or failed on a checksum) where
//   unzip refuses "overlapped components (possible zip bomb)" before it unpacks;
// - a local header that disagrees with its central record was refused as "error -103 ...
//   unzOpenCurrentFilePassword", which names no field, and one whose checksum alone disagrees was
//   installed (unzip checks the data against the local header's checksum);
// - a name holding a NUL byte was refused as leading outside the extraction folder (unzip cuts
//   the name there and writes another file).
// Where unzip only warns (1) or reads past the disagreement (0), the broker still refuses: the
// archive is not what was packed, and the installed version would not be either. Archives whose
// records agree, in the zip64 form with data descriptors too, must still install.
TEST_F(BrokerTest, ArchivesWhoseRecordsDisagreeAreRefusedWithTheReason) {
  const std::string alpha(50, 'a'), beta(40, 'b');
  const std::string two = craftZip({{"a.txt", alpha, false}, {"b.txt", beta, false}});
  const std::size_t directory = centralRecord(two, 0), end = endRecord(two);
  const std::string beyond = "refusing archive: the end record places " + std::to_string(end - directory + 20) +
                             " bytes of central directory at offset " + std::to_string(directory) +
                             ", beyond the end record itself at " + std::to_string(end);
  const std::string twins = craftZip({{"a.txt", alpha, false}, {"a.txt", alpha, false}});
  // Both sizes of entry `n` in its local header and its central record.
  auto grow = [](int n, std::uint64_t size) {
    return [=](std::string& zip) {
      put(zip, localHeader(zip, n) + 18, size, 4);
      put(zip, localHeader(zip, n) + 22, size, 4);
      put(zip, centralRecord(zip, n) + 20, size, 4);
      put(zip, centralRecord(zip, n) + 24, size, 4);
    };
  };
  struct Case {
    const char* name;
    std::string zip;
    int unzipStatus;        // of `unzip -t`
    const char* unzipSays;  // a piece of its verdict, or nullptr
    const char* refusal;    // the broker's line on standard output, or nullptr: installed
  };
  std::vector<CraftedEntry> zip64 = {{"a.txt", alpha}, {"b.txt", beta}};
  for (CraftedEntry& e : zip64) {
    e.local = CraftedEntry::Local::DataDescriptor;
    e.centralSizesInZip64 = e.centralOffsetInZip64 = true;
  }
  const std::vector<Case> cases = {
      {"records that agree", two, 0, "No errors detected", nullptr},
      {"records that agree, deflated, zip64 fields and data descriptors", craftZip(zip64), 0, "No errors detected",
       nullptr},
      {"end record counts fewer entries than the directory holds",
       changed(two, [](std::string& z) { put(z, endRecord(z) + 8, 1, 2), put(z, endRecord(z) + 10, 1, 2); }), 3,
       "expected central file header signature not found",
       "refusing archive: the end record counts 1 entry, the central directory holds 2"},
      {"end record counts more entries than the directory holds",
       changed(two, [](std::string& z) { put(z, endRecord(z) + 8, 3, 2), put(z, endRecord(z) + 10, 3, 2); }), 3,
       "expected central file header signature not found",
       "refusing archive: the end record counts 3 entries, the central directory holds 2"},
      {"end record's two counts differ", changed(two, [](std::string& z) { put(z, endRecord(z) + 8, 1, 2); }), 0,
       nullptr, "refusing archive: the end record counts 1 entry on its disk and 2 in all"},
      {"directory larger than its records",
       changed(two, [&](std::string& z) { put(z, end + 12, end - directory + 20, 4); }), 12, "overlapped components",
       beyond.c_str()},
      {"directory smaller than its records", changed(two, [](std::string& z) { put(z, endRecord(z) + 12, 40, 4); }),
       2, "reported length of central directory",
       "refusing archive: the end record gives 40 bytes of central directory, its records fill 0"},
      {"two central records share one local header",
       changed(twins, [](std::string& z) { put(z, centralRecord(z, 1) + 42, 0, 4); }), 12,
       "overlapped components",
       "refusing archive: entry 1 (a.txt) and entry 2 (a.txt) overlap in the archive (overlapped components)"},
      {"data runs over the next entry's local header", changed(two, grow(0, alpha.size() + 10)), 12,
       "overlapped components",
       "refusing archive: entry 1 (a.txt) and entry 2 (b.txt) overlap in the archive (overlapped components)"},
      {"data runs into the central directory", changed(two, grow(1, beta.size() + 10)), 12, "overlapped components",
       "refusing archive: entry 2 (b.txt) and the central directory overlap in the archive (overlapped components)"},
      {"no local header where the central record places it",
       changed(two, [](std::string& z) { z[localHeader(z, 1) + 3] = '\x05'; }), 2, "bad zipfile offset",
       "refusing entry b.txt: no local header where the central directory places it"},
      {"local header's checksum differs", changed(two, [](std::string& z) { z[localHeader(z, 1) + 14] ^= 1; }), 2,
       "bad CRC", "refusing entry b.txt: its local header gives another checksum than the central directory"},
      {"local header's method differs", changed(two, [](std::string& z) { put(z, localHeader(z, 1) + 8, 8, 2); }), 2,
       "invalid compressed data",
       "refusing entry b.txt: its local header gives another compression method than the central directory"},
      {"local header's compressed size differs",
       changed(two, [](std::string& z) { put(z, localHeader(z, 1) + 18, 3, 4); }), 2, "bad CRC",
       "refusing entry b.txt: its local header gives another compressed size than the central directory"},
      {"local header's uncompressed size differs",
       changed(two, [](std::string& z) { put(z, localHeader(z, 1) + 22, 3, 4); }), 1, "ucsize 3 <> csize 40",
       "refusing entry b.txt: its local header gives another uncompressed size than the central directory"},
      {"local header's name differs", changed(two, [](std::string& z) { z[localHeader(z, 1) + 30] = 'c'; }), 1,
       "mismatching \"local\" filename (c.txt)",
       "refusing entry b.txt: its local header gives another name than the central directory"},
      {"name holding a NUL byte", craftZip({{std::string("lib\0/evil.txt", 13), alpha, false}}), 0,
       "testing: lib ", "refusing entry lib: name holds a NUL byte"},
  };
  // The archive fuzzer's seeds are these archives: TL_ARCHIVE_SEEDS names the folder to write
  // them into.
  const char* seeds = std::getenv("TL_ARCHIVE_SEEDS");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    if (seeds != nullptr) writeFile(std::string(seeds) + "/verdict-" + std::to_string(i) + ".zip", c.zip);
    writeFile(archive, c.zip);
    const RunResult unzip = run({"unzip", "-t", archive});
    EXPECT_EQ(unzip.exitStatus, c.unzipStatus) << unzip.output;
    if (c.unzipSays != nullptr) {
      EXPECT_NE(unzip.output.find(c.unzipSays), std::string::npos) << unzip.output;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(company)) {
      if (entry.path().filename().string().rfind("TLLog-", 0) == 0) fs::remove(entry.path());
    }

    const RunResult r = update();

    if (c.refusal == nullptr) {
      EXPECT_EQ(r.exitStatus, 0) << r.output;
      EXPECT_EQ(tltest::readFile(next + "b.txt"), beta);
    } else {
      EXPECT_EQ(r.exitStatus, kStatusArchive) << r.output;
      EXPECT_NE(r.output.find(c.refusal), std::string::npos) << r.output;
      // The log says it too: nobody reads the broker's standard output.
      const std::string reason = std::string(c.refusal).substr(std::string(c.refusal).find(": ") + 2);
      std::string log;
      for (const std::string& line : brokerLogLines(company)) log += line + "\n";
      EXPECT_NE(log.find(reason), std::string::npos) << log;
      EXPECT_TRUE(fs::exists(archive));
      EXPECT_FALSE(fs::exists(next));
    }
    fs::remove_all(next);
  }
}

}  // namespace
