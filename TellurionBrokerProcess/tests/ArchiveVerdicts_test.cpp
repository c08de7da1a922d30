// The broker program on archives, most written byte by byte, whose records disagree with each
// other: the end records with each other and with the central directory, central records with each
// other (entries sharing data) and with their local headers and data descriptors, names that a C
// string cuts; and whose entries lead outside the version folder, name the in-use lock, or name
// one path as a file and a folder. What `unzip -t` makes of the records is shown beside. Each
// archive is signed as an update for the version it is installed as, so that only the extraction
// can refuse it.
#include "ArchiveRecords.h"
#include "BrokerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

// The archive fuzzer's seeds are the archives of these tables: TL_ARCHIVE_SEEDS names the folder
// to write them into.
void writeSeed(const std::string& name, const std::string& zip) {
  if (const char* seeds = std::getenv("TL_ARCHIVE_SEEDS")) writeFile(std::string(seeds) + "/" + name + ".zip", zip);
}

// What the broker refusing (or installing) the archive at `path` and `unzip -t` make of it, for
// the reader of the test's output: unzip's verdict is its own (its exit codes and wording change
// with its versions), so it is shown beside the one recorded when the broker's was written, never
// asserted.
void noteUnzipVerdict(const std::string& path, int recordedStatus, const char* recordedWords) {
  const RunResult unzip = run({"unzip", "-t", path});
  const bool same = unzip.exitStatus == recordedStatus &&
                    (recordedWords == nullptr || unzip.output.find(recordedWords) != std::string::npos);
  if (same) return;
  std::printf("note: unzip -t now exits %d where it exited %d%s%s; its output:\n%s", unzip.exitStatus, recordedStatus,
              recordedWords != nullptr ? " saying " : "", recordedWords != nullptr ? recordedWords : "",
              unzip.output.c_str());
}

// The broker's refusal `refusal` on standard output and its reason in the log, the archive kept
// and nothing installed.
void expectRefused(const RunResult& r, const std::string& refusal, const std::string& company,
                   const std::string& archive, const std::string& next) {
  EXPECT_EQ(r.exitStatus, kStatusArchive) << r.output;
  EXPECT_NE(r.output.find(refusal), std::string::npos) << r.output;
  // The log says it too: nobody reads the broker's standard output.
  const std::string reason = refusal.substr(refusal.find(": ") + 2);
  std::string log;
  for (const std::string& line : brokerLogLines(company)) log += line + "\n";
  EXPECT_NE(log.find(reason), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_FALSE(fs::exists(next));
}

void clearLogs(const std::string& company) {
  for (const fs::directory_entry& entry : fs::directory_iterator(company)) {
    if (entry.path().filename().string().rfind("TLLog-", 0) == 0) fs::remove(entry.path());
  }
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
//   the name there and writes another file);
// - beside a zip64 end record, a plain end record whose counts or directory place differ was never
//   compared (installed), and one whose zip64 locator counts two disks was refused as a directory
//   of 4294967295 bytes, naming no disk; a locator that places its record on another disk must be
//   refused as well, though it counts one disk;
// - a data descriptor that disagrees with its central record installed;
// and where a check was missing, no test saw it: a directory placed past the end record, a local
// header offset that wraps round past 2^64 onto bytes in front of the archive, a zip64 block that
// claims more bytes than its extra field holds (read from the field before it).
// Where unzip only warns (1) or reads past the disagreement (0), the broker still refuses: the
// archive is not what was packed, and the installed version would not be either. Archives whose
// records agree, in the zip64 form with data descriptors and zip64 end records too, must still
// install. unzip's verdict is only shown.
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
    std::string refusal;    // the broker's line on standard output, or empty: installed
  };
  std::vector<CraftedEntry> zip64 = {{"a.txt", alpha}, {"b.txt", beta}};
  for (CraftedEntry& e : zip64) {
    e.local = CraftedEntry::Local::DataDescriptor;
    e.centralSizesInZip64 = e.centralOffsetInZip64 = true;
  }
  const std::string descriptors = craftZip(zip64);
  auto descriptor = [](const std::string& zip, int n) { return nth(zip, "PK\x07\x08", n); };
  // Both end records; the plain one's fields are the zip64 marks, or (`real`) the values.
  const std::string two64 = craftZip({{"a.txt", alpha, false}, {"b.txt", beta, false}}, /*zip64End=*/true);
  const std::size_t directory64 = centralRecord(two64, 0), locator = two64.size() - 42;
  const std::size_t directoryBytes64 = locator - 56 - directory64;
  const std::string real = changed(two64, [&](std::string& z) {
    put(z, endRecord(z) + 8, 2, 2), put(z, endRecord(z) + 10, 2, 2);
    put(z, endRecord(z) + 12, directoryBytes64, 4), put(z, endRecord(z) + 16, directory64, 4);
  });
  // The first entry's local header is found only where its offset, added to the bytes in front of
  // the archive, passes 2^64 and wraps round onto a copy of it in those bytes.
  std::string wrapped;
  {
    const std::string copy = craftZip({{"a.txt", alpha, false}});
    std::string front = copy.substr(0, centralRecord(copy, 0));
    front.resize(1000, '\0');
    CraftedEntry first{"a.txt", alpha, false};
    first.centralOffsetInZip64 = true;
    wrapped = front + craftZip({first, {"b.txt", beta, false}});
    put(wrapped, centralRecord(wrapped, 0) + 46 + 5 + 4, ~std::uint64_t{0} - 999, 8);
  }
  // The second entry's zip64 block claims 16 bytes where its extra field holds 8: the 8 after
  // them, in the first entry's longer field, hold its compressed size.
  std::string runningPast;
  {
    CraftedEntry first{"a.txt", alpha, false};
    std::string firstExtra("\x99\x99\x10\x00", 4);
    firstExtra += std::string(8, '\0');
    CraftedEntry second{"b.txt", beta, false};
    second.centralSizesInZip64 = true;
    std::string secondExtra("\x01\x00\x10\x00", 4);
    for (int i = 0; i < 8; ++i) {
      firstExtra += static_cast<char>((beta.size() >> (8 * i)) & 0xFF);
      secondExtra += static_cast<char>((beta.size() >> (8 * i)) & 0xFF);
    }
    first.centralExtra = firstExtra;
    second.centralExtra = secondExtra;
    runningPast = craftZip({first, second});
  }
  const std::vector<Case> cases = {
      {"records that agree", two, 0, "No errors detected", ""},
      {"records that agree, deflated, zip64 fields and data descriptors", descriptors, 0, "No errors detected", ""},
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
       beyond},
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
      {"zip64 end records that agree, the plain one's fields marked", two64, 0, "No errors detected", ""},
      {"zip64 end records that agree, the plain one's fields real", real, 0, "No errors detected", ""},
      {"plain end record counts fewer entries than the zip64 one",
       changed(real, [](std::string& z) { put(z, endRecord(z) + 8, 1, 2), put(z, endRecord(z) + 10, 1, 2); }), 3,
       "expected central file header signature not found",
       "refusing archive: the end record gives the entries on its disk as 1, the zip64 end record as 2"},
      {"plain end record places the directory elsewhere than the zip64 one",
       changed(two64, [&](std::string& z) { put(z, endRecord(z) + 16, directory64 + 1, 4); }), 3,
       "attempt to seek before beginning of zipfile",
       ("refusing archive: the end record gives the directory's offset as " + std::to_string(directory64 + 1) +
        ", the zip64 end record as " + std::to_string(directory64))},
      {"zip64 end locator counting two disks", changed(two64, [&](std::string& z) { put(z, locator + 16, 2, 4); }), 3,
       "attempt to seek before beginning of zipfile",
       "refusing archive: the zip64 end locator belongs to an archive split over several disks"},
      {"zip64 end locator placing its record on another disk",
       changed(two64, [&](std::string& z) { put(z, locator + 4, 1, 4); }), 3, nullptr,
       "refusing archive: the zip64 end locator belongs to an archive split over several disks"},
      {"directory placed past the end record",
       changed(two, [&](std::string& z) { put(z, end + 16, end + 100, 4); }), 12, "overlapped components",
       ("refusing archive: the end record places " + std::to_string(end - directory) +
        " bytes of central directory at offset " + std::to_string(end + 100) + ", beyond the end record itself at " +
        std::to_string(end))},
      {"data descriptor's checksum differs",
       changed(descriptors, [&](std::string& z) { z[descriptor(z, 1) + 4] ^= 1; }), 0, "No errors detected",
       "refusing entry b.txt: its data descriptor gives another checksum than the central directory"},
      {"data descriptor's compressed size differs",
       changed(descriptors, [&](std::string& z) { z[descriptor(z, 1) + 8] ^= 1; }), 0, "No errors detected",
       "refusing entry b.txt: its data descriptor gives another compressed size than the central directory"},
      {"data descriptor's uncompressed size differs",
       changed(descriptors, [&](std::string& z) { z[descriptor(z, 1) + 16] ^= 1; }), 0, "No errors detected",
       "refusing entry b.txt: its data descriptor gives another uncompressed size than the central directory"},
      {"local header's offset wraps round onto bytes in front", wrapped, 12, "overlapped components",
       "refusing entry a.txt: no local header where the central directory places it"},
      {"zip64 block running past its extra field", runningPast, 0, "No errors detected",
       "refusing entry b.txt: zip64 sizes or offset missing from its extra field"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    writeSeed("verdict-" + std::to_string(i), c.zip);
    writeFile(archive, c.zip);
    noteUnzipVerdict(archive, c.unzipStatus, c.unzipSays);
    clearLogs(company);

    const RunResult r = update();

    if (c.refusal.empty()) {
      EXPECT_EQ(r.exitStatus, 0) << r.output;
      EXPECT_EQ(tltest::readFile(next + "b.txt"), beta);
    } else {
      expectRefused(r, c.refusal, company, archive, next);
    }
    fs::remove_all(next);
  }
}

// Fails if an archive of more entries than an update holds is unpacked: empty entries declare no
// bytes, so no size limit stopped them, and 400,000 of them took half a minute and 194 MB, nearly
// all of the launcher's time. Whether its end record counts them all or fewer than its directory
// holds, the archive is refused with the reason before anything is written. Fails too if an
// archive of exactly as many entries as the bound is refused: the bound is the most an update
// may hold, not the least it may not (its entries all write one file, so the case stays quick).
TEST_F(BrokerTest, AnArchiveOfMoreEntriesThanAnUpdateHoldsIsRefused) {
  using broker::extraction::kMaxEntries;
  std::vector<CraftedEntry> many;
  for (std::uint64_t i = 0; i <= kMaxEntries; ++i) many.push_back({"e" + std::to_string(i), "", /*deflated=*/false});
  const std::string counted = craftZip(many, /*zip64End=*/true);
  const std::vector<CraftedEntry> atTheBound(kMaxEntries, CraftedEntry{"res/same", "", /*deflated=*/false});
  // The zip64 end record lies before its locator and the plain end record; its two counts.
  const std::size_t zip64End = counted.size() - 22 - 20 - 56;
  struct Case {
    const char* name;
    std::string zip;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"the end record counts them", counted,
       "refusing archive: the end record counts " + std::to_string(kMaxEntries + 1) + " entries, more than the " +
           std::to_string(kMaxEntries) + " an update may hold"},
      {"the end record counts two", changed(counted, [&](std::string& z) { put(z, zip64End + 24, 2, 8), put(z, zip64End + 32, 2, 8); }),
       "refusing archive: the central directory holds more than the " + std::to_string(kMaxEntries) +
           " entries an update may hold"},
      {"exactly as many as the bound: installed", craftZip(atTheBound, /*zip64End=*/true), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(archive, c.zip);
    tltest::signArchive(key, archive, "2.2.0");
    clearLogs(company);
    const std::vector<std::string> before = treeWithoutLogs(root);

    const RunResult r = update();

    if (c.refusal.empty()) {
      EXPECT_EQ(r.exitStatus, 0) << r.output;
      std::vector<std::string> tree = listTree(next);
      tree.erase(std::remove(tree.begin(), tree.end(), ".inuse"), tree.end());
      EXPECT_EQ(tree, (std::vector<std::string>{"res/", "res/same"}));
    } else {
      expectRefused(r, c.refusal, company, archive, next);
      EXPECT_EQ(treeWithoutLogs(root), before);
    }
    fs::remove_all(next);
  }
}

// Fails if an entry that leads outside the new version folder is unpacked, if refusing it lets
// the rest of the archive through or leaves an empty version folder, or if the archive is then
// deleted.
TEST_F(BrokerTest, HostileEntriesFailTheInstallAndWriteNothing) {
  struct Case {
    const char* name;
    std::string entry;
  };
  const std::vector<Case> cases = {
      {"parent level", "../evil.txt"},
      {"parent levels inside", "lib/../../../evil.txt"},
      {"backslash parent levels", "lib\\..\\..\\..\\evil.txt"},
      {"absolute name", root + "/evil.txt"},
      {"drive letter", "C:\\evil.txt"},
      {"drive-relative name", "C:evil.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeZip(archive, {{"npTellurion.so", "new plug-in"}, {c.entry, "evil"}, {"zz.txt", "after"}});
    tltest::signArchive(key, archive, "2.2.0");
    std::vector<std::string> before = treeWithoutLogs(root);

    RunResult r = update();

    EXPECT_EQ(r.exitStatus, kStatusArchive) << r.output;
    EXPECT_TRUE(fs::exists(archive));
    std::vector<std::string> after = treeWithoutLogs(root);
    EXPECT_EQ(after, before);
    fs::remove_all(next);
  }
}

// Fails if an archive may turn the version's in-use lock off, or leave one name to whichever of
// a file and a folder came first: an entry with a level ".inuse" (a folder ".inuse/", a file
// below it) installed with success and left "<version>/.inuse" a folder, so that every program's
// lock failed and it ran unlocked; a file entry "x" then a folder entry "x/" installed the file
// with success ("couldn't create directory x" on standard output only), where the other order
// failed with "error opening x". Each must refuse the archive with its reason before anything is
// written.
TEST_F(BrokerTest, EntriesThatUndoTheInUseLockOrNameAFileAndAFolderAreRefused) {
  struct Case {
    const char* name;
    std::vector<CraftedEntry> entries;
    std::string refusal;
  };
  const CraftedEntry plugin{"npTellurion.so", "new plug-in"};
  const std::vector<Case> cases = {
      {"a folder .inuse", {plugin, {".inuse/", ""}}, "refusing entry .inuse/: names the in-use lock file .inuse"},
      {"a file in a folder .inuse", {plugin, {".inuse/x", "x"}},
       "refusing entry .inuse/x: names the in-use lock file .inuse"},
      {"a file .inuse", {plugin, {".inuse", "x"}}, "refusing entry .inuse: names the in-use lock file .inuse"},
      {"a folder .inuse in the content-sharing plug-in, backslashes", {plugin, {"DXQplugin\\.inuse\\x", "x"}},
       "refusing entry DXQplugin\\.inuse\\x: names the in-use lock file .inuse"},
      {"a file, then a folder of its name", {plugin, {"x", "file"}, {"x/", ""}},
       "refusing entry x/: another entry makes a file of that name"},
      {"a folder, then a file of its name", {plugin, {"x/", ""}, {"x", "file"}},
       "refusing entry x: another entry makes a folder of that name"},
      {"a file, then a folder of its name spelt otherwise", {plugin, {"lib/x", "file"}, {"./lib\\x\\", ""}},
       "refusing entry ./lib\\x\\: another entry makes a file of that name"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string zip = craftZip(c.entries);
    writeSeed("entries-" + std::to_string(i), zip);
    writeFile(archive, zip);
    clearLogs(company);

    const RunResult r = update();

    expectRefused(r, c.refusal, company, archive, next);
    fs::remove_all(next);
  }
}

}  // namespace
