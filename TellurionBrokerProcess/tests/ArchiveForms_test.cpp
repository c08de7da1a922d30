// The broker program on archives written byte by byte: the zip64 forms that unzip reads, size and
// zip64 fields that lie, and what the log says when an extraction stops. Each archive is signed
// as an update for the version it is installed as, so that only the extraction can refuse it.
#include "BrokerFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace brokertest;

namespace {

// Fails if an archive that `unzip -t` accepts is refused (1017) or installed otherwise than unzip
// leaves it, for the zip64 forms in which the central directory alone gives an entry's sizes or
// its local header's offset: minizip took the local header at 0xFFFFFFFF, and refused a local
// header that gives the real 32-bit sizes while the central record marks them; and a data
// descriptor without its optional signature must be read too. One entry in each
// does not shrink when deflated, so that its two sizes differ the other way round. Bytes in front
// of the archive (a self-extractor's program) move every offset it records, as unzip knows.
TEST_F(BrokerTest, Zip64FormsThatUnzipReadsAreInstalledAsUnzipLeavesThem) {
  using Local = CraftedEntry::Local;
  struct Case {
    const char* name;
    Local local;
    bool sizesInZip64;
    bool offsetInZip64;
    bool storedToo;  // unzip reads a stored entry's sizes from a local header that marks them
    std::size_t bytesInFront = 0;
  };
  const std::vector<Case> cases = {
      {"offset only in the central zip64 field", Local::RealSizes, false, true, true},
      {"sizes only in the central zip64 field, real ones in the local header", Local::RealSizes, true, false, true},
      {"sizes only in the central zip64 field, marked in the local header", Local::Zip64Mark, true, false, false},
      {"sizes only in the central zip64 field, data descriptor", Local::DataDescriptor, true, false, true},
      {"sizes and offset in the central zip64 field, data descriptor", Local::DataDescriptor, true, true, true},
      // The descriptor's signature is optional: zip tools that stream leave it out.
      {"sizes and offset in the central zip64 field, data descriptor without its signature",
       Local::UnsignedDataDescriptor, true, true, true},
      {"sizes and offset in the central zip64 field, marked in the local header", Local::Zip64Mark, true, true,
       false},
      {"offset only in the central zip64 field, bytes in front", Local::RealSizes, false, true, true, 1000},
      {"plain, bytes in front", Local::RealSizes, false, false, true, 1000},
  };
  const std::string random = tltest::randomBytes(5000);
  const std::string unzipped = root + "/unzipped";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CraftedEntry> entries = {
        {"npTellurion.so", "new plug-in", /*deflated=*/!c.storedToo},
        {"lib/libQENSdk.so", random},
        {"res/text.txt", std::string(50000, 't')},
    };
    for (CraftedEntry& e : entries) {
      e.local = c.local;
      e.centralSizesInZip64 = c.sizesInZip64;
      e.centralOffsetInZip64 = c.offsetInZip64;
    }
    writeFile(archive, tltest::randomBytes(c.bytesInFront) + craftZip(entries));
    // Bytes in front are worth a warning (1) to unzip.
    const int unzipWarning = c.bytesInFront > 0 ? 1 : 0;
    const RunResult tested = run({"unzip", "-t", archive});
    ASSERT_EQ(tested.exitStatus, unzipWarning) << tested.output;
    ASSERT_EQ(run({"unzip", "-q", archive, "-d", unzipped}).exitStatus, unzipWarning);

    const RunResult r = update();

    ASSERT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(treeWithContents(next), treeWithContents(unzipped));
    EXPECT_EQ(tltest::readFile(next + "lib/libQENSdk.so"), random);
    fs::remove_all(next);
    fs::remove_all(unzipped);
  }
}

// Fails if an entry whose headers do not hold together is unpacked: a zip64 extra field shorter
// than the sizes it is marked to hold was read past its end (here into the next field, which
// holds the right compressed size, so the entry would unpack whole), and a stored entry whose
// two sizes differ was copied by one of them (here the data holds more bytes than its
// uncompressed size, and the checksum is of that many, so it would unpack whole too).
TEST_F(BrokerTest, EntriesWhoseSizeFieldsDoNotHoldTogetherRefuseTheArchive) {
  const std::string content = "new plug-in, deflated";
  CraftedEntry shortZip64{"npTellurion.so", content};
  shortZip64.centralSizesInZip64 = true;
  {
    // The zip64 field holds the uncompressed size alone; a field of id <compressed size> and no
    // data follows, then an empty one: the eight bytes after the zip64 field read as that size.
    std::string extra("\x01\x00\x08\x00", 4);
    for (int i = 0; i < 8; ++i) extra += static_cast<char>((content.size() >> (8 * i)) & 0xFF);
    const std::string plain = craftZip({{"npTellurion.so", content}});
    ASSERT_EQ(plain.substr(20, 2), std::string(2, '\0'));  // the compressed size fits in the id
    extra += plain.substr(18, 2);
    extra += std::string(6, '\0');
    shortZip64.centralExtra = extra;
  }
  struct Case {
    const char* name;
    std::function<void()> write;
  };
  const std::vector<Case> cases = {
      {"zip64 field shorter than the sizes it is marked to hold",
       [&] { writeFile(archive, craftZip({shortZip64, {"res/after.txt", "after"}})); }},
      {"stored entry whose two sizes differ",
       [&] {
         writeZip(archive, {{"npTellurion.so", content + " and more", /*stored=*/true, content.size()},
                            {"res/after.txt", "after"}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.write();
    const std::string before = tltest::readFile(archive);

    const RunResult r = update();

    EXPECT_EQ(r.exitStatus, kStatusArchive) << r.output;
    EXPECT_EQ(tltest::readFile(archive), before);
    EXPECT_FALSE(fs::exists(next));
    fs::remove_all(next);
  }
}

// Fails if an entry that inflates beyond the size its headers declare is written past that size
// before it is refused: the declared total is what the budget and the free-space check allowed,
// so the disk could be filled past both. The broker runs with a file-size limit of the declared
// size, at which the system stops (SIGXFSZ) a process that writes more into any file.
TEST_F(BrokerTest, AnEntryInflatingBeyondItsDeclaredSizeNeverWritesMore) {
  constexpr std::uint64_t kDeclared = std::uint64_t{4} << 20;
  writeZip(archive, {{"npTellurion.so", "new plug-in"},
                     {"lib/padding.bin", std::string(std::size_t{64} << 20, '\0'), false, kDeclared}});
  tltest::signArchive(key, archive, "2.2.0");
  const std::string before = tltest::readFile(archive);
  useCompany();

  const RunResult r = run({"prlimit", "--fsize=" + std::to_string(kDeclared), "--", BROKER_PATH,
                           "--source=" + running, "--destination=" + next, "--zip=" + archive, "--compatible=false"});

  EXPECT_EQ(r.exitStatus, kStatusArchive) << r.output;
  EXPECT_EQ(tltest::readFile(archive), before);
  EXPECT_FALSE(fs::exists(next));
}

// Fails if the log says only that the extraction failed and not why: the reason went to standard
// output alone, which nobody reads when the launcher runs the broker.
TEST_F(BrokerTest, AStoppedExtractionLogsItsCause) {
  const std::string payload(4096, 'A');
  struct Case {
    const char* name;
    std::function<void()> write;
    const char* cause;
    const char* logged = nullptr;  // the log's line, when it is not "Unzip stopped: " and the cause
  };
  const std::vector<Case> cases = {
      {"damaged local header",
       [&] {
         writeZip(archive, {{"npTellurion.so", "new plug-in"}, {"res/b.txt", "second"}});
         std::string bytes = tltest::readFile(archive);
         bytes[bytes.find("PK\x03\x04", 1) + 3] = '\x05';
         writeFile(archive, bytes);
       },
       "refusing entry res/b.txt: no local header where the central directory places it",
       "Refusing archive entry res/b.txt: no local header where the central directory places it"},
      {"checksum mismatch",
       [&] { writeZipWithBadChecksum(archive, payload); },
       "error -105 with zipfile in unzCloseCurrentFile"},
      {"a file, then a file below it", [&] { writeZip(archive, {{"a", "file"}, {"a/b", "below"}}); },
       "error opening a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.write();
    for (const fs::directory_entry& entry : fs::directory_iterator(company)) {
      if (entry.path().filename().string().rfind("TLLog-", 0) == 0) fs::remove(entry.path());
    }

    const RunResult r = update();

    ASSERT_EQ(r.exitStatus, kStatusArchive) << r.output;
    EXPECT_NE(r.output.find(c.cause), std::string::npos) << r.output;
    std::string log;
    for (const std::string& line : brokerLogLines(company)) log += line + "\n";
    const std::string logged = c.logged != nullptr ? c.logged : std::string("Unzip stopped: ") + c.cause;
    EXPECT_NE(log.find(logged), std::string::npos) << log;
    EXPECT_LT(log.find(logged), log.find("Unzip failed with error = 1")) << log;
  }
}

}  // namespace
