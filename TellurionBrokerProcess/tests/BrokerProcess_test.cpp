// Black-box tests of the update broker program: real archives, real folders, the real process.
#include "BrokerFixture.h"
#include "BrokerTestSupport.h"
#include "TestEnvironment.h"
#include "UpdateKeys.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace brokertest;

namespace {

// Fails if a normal update loses a file, drops a program's execute permission (the new version
// could not run its own broker), mishandles "\"-separated names, leaves the
// content-sharing plug-in inside the version folder, keeps the stale copy it replaces, or keeps
// the archive after success.
TEST_F(BrokerTest, NormalUpdateInstallsEverythingAndMovesTheSharingPlugin) {
  std::string staging = tltest::makeTempDir("stage");
  writeFile(staging + "/npTellurion.so", "new plug-in");
  writeFile(staging + "/lib/libQENSdk.so", "new sdk");
  writeFile(staging + "/lib/TellurionBrokerProcess", "#!/bin/sh\n");
  fs::permissions(staging + "/lib/TellurionBrokerProcess", fs::perms::owner_exec, fs::perm_options::add);
  writeFile(staging + "/chromeNativeMessaging/com.vantreo.tellurion.hostapp-win.json", "{}");
  writeFile(staging + "/DXQplugin/npDXQplugin.so", "new sharing plug-in");
  writeFile(staging + "/DXQplugin/res/bar.png", "picture");
  runOk({"zip", "-q", "-r", archive, "."}, staging);
  writeZip(archive, {{"res\\images\\", ""}, {"res\\images\\chime.wav", "ding"}}, /*append=*/true);
  writeFile(company + "/DXQplugin/2.2.0/stale.txt", "from an earlier attempt");

  RunResult r = update();

  ASSERT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_EQ(tltest::readFile(next + "npTellurion.so"), "new plug-in");
  EXPECT_EQ(tltest::readFile(next + "lib/libQENSdk.so"), "new sdk");
  EXPECT_EQ(tltest::readFile(next + "res/images/chime.wav"), "ding");
  EXPECT_EQ(::access((next + "lib/TellurionBrokerProcess").c_str(), X_OK), 0);
  EXPECT_NE(fs::status(next + "lib/libQENSdk.so").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_TRUE(fs::exists(next + "chromeNativeMessaging/com.vantreo.tellurion.hostapp-win.json"));
  EXPECT_FALSE(fs::exists(next + "DXQplugin"));
  EXPECT_EQ(listTree(company + "/DXQplugin/2.2.0"),
            (std::vector<std::string>{"npDXQplugin.so", "res/", "res/bar.png"}));
  EXPECT_EQ(tltest::readFile(running + "npTellurion.so"), "old plug-in");
  EXPECT_FALSE(fs::exists(archive));

  // The entry's DOS time (2021-05-17 10:00, local) becomes the file's last-write time.
  std::tm local{};
  local.tm_year = 121, local.tm_mon = 4, local.tm_mday = 17, local.tm_hour = 10, local.tm_isdst = -1;
  struct stat st {};
  ASSERT_EQ(::stat((next + "res/images/chime.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, std::mktime(&local));
  fs::remove_all(staging);
}

// Fails if a compatible update does not start from a full copy of the running version, lets the
// copy win over the archive, or places the copy by replacing the version's name as text (the
// running version's name also appears higher up in this installation's path).
TEST_F(BrokerTest, CompatibleUpdateCopiesTheRunningVersionThenAppliesTheArchive) {
  fs::remove_all(company);
  company = root + "/2.1.0/Vantreo";
  running = company + "/Tellurion/2.1.0/";
  next = company + "/Tellurion/2.2.0/";
  archive = company + "/download.vz";
  writeFile(running + "npTellurion.so", "old plug-in");
  writeFile(running + "lib/libQENSdk.so", "unchanged sdk");
  writeFile(running + "res/deep/chime.wav", "unchanged chime");
  tltest::installUpdateKey(key, running);
  writeZip(archive, {{"npTellurion.so", "new plug-in"}});

  RunResult r = update(/*compatible=*/true);

  ASSERT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_EQ(tltest::readFile(next + "npTellurion.so"), "new plug-in");
  EXPECT_EQ(tltest::readFile(next + "lib/libQENSdk.so"), "unchanged sdk");
  EXPECT_EQ(tltest::readFile(next + "res/deep/chime.wav"), "unchanged chime");
  EXPECT_FALSE(fs::exists(root + "/2.2.0"));
}

// Fails if an archive that cannot be opened is reported as success or deleted.
TEST_F(BrokerTest, ArchiveThatCannotBeOpenedFailsAndIsKept) {
  // An empty file was searched for its end record through a buffer that was never allocated
  // (undefined behaviour, which the sanitizer build stops at).
  for (const std::string content : {"this is not a zip archive", ""}) {
    SCOPED_TRACE(content);
    writeFile(archive, content);

    RunResult r = update();

    EXPECT_EQ(r.exitStatus, kStatusArchive);
    EXPECT_NE(r.output.find("Cannot open " + archive), std::string::npos) << r.output;
    EXPECT_EQ(tltest::readFile(archive), content);
    EXPECT_FALSE(fs::exists(next));
  }
}

// Fails if the broker installs an archive that is not signed with the running version's update
// key, whoever started it (here: by hand, without the plug-in's own check): any archive that
// reached the company folder was unpacked and run. A refused archive is kept with its signature
// as after any failure (it was deleted), and nothing is installed; one signed with tl_sign_update
// or openssl is installed. A signature of the whole archive instead of its digest is refused, so
// that the two forms never pass for each other. The signature binds the version the archive is
// installed as: an old, genuinely signed archive installed as a newer version would remove the
// real ones.
TEST_F(BrokerTest, OnlyArchivesSignedWithTheUpdateKeyAreInstalled) {
  const tltest::UpdateKey otherKey = tltest::makeUpdateKey(root + "/other-keys");
  const std::string otherArchive = root + "/other.vz";
  writeZip(otherArchive, {{"npTellurion.so", "another plug-in"}});
  enum class Signing {
    Openssl, Tool, None, OtherArchive, OtherKey, Truncated, NoKeyInstalled, ShortSignature, WholeArchive,
    OtherVersion, ToolOtherVersion, DigestOnly
  };
  struct Case {
    const char* name;
    Signing signing;
    bool installed;
  };
  const std::vector<Case> cases = {
      {"signed with openssl", Signing::Openssl, true},
      {"signed with tl_sign_update", Signing::Tool, true},
      {"no signature", Signing::None, false},
      {"signature of another archive", Signing::OtherArchive, false},
      {"another key", Signing::OtherKey, false},
      {"archive truncated after signing", Signing::Truncated, false},
      {"no key installed", Signing::NoKeyInstalled, false},
      {"signature cut short", Signing::ShortSignature, false},
      {"signature of the whole archive, not its digest", Signing::WholeArchive, false},
      {"signed for 2.1.5, installed as 2.2.0", Signing::OtherVersion, false},
      {"signed with tl_sign_update for 2.2.0.1", Signing::ToolOtherVersion, false},
      {"signature of the digest alone, without the version", Signing::DigestOnly, false},
  };
  const std::string signature = archive + ".sig";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(signature);
    writeZip(archive, {{"npTellurion.so", "new plug-in"}, {"lib/zz.txt", std::string(4096, 'z')}});
    tltest::installUpdateKey(key, running);
    switch (c.signing) {
      case Signing::Openssl:
        tltest::signArchive(key, archive, "2.2.0");
        break;
      case Signing::Tool:
        runOk({SIGN_TOOL_PATH, key.privateKey, archive, "2.2.0"});
        break;
      case Signing::None:
        break;
      case Signing::OtherArchive:
        tltest::signArchive(key, otherArchive, "2.2.0", signature);
        break;
      case Signing::OtherKey:
        tltest::signArchive(otherKey, archive, "2.2.0");
        break;
      case Signing::Truncated:
        tltest::signArchive(key, archive, "2.2.0");
        fs::resize_file(archive, fs::file_size(archive) - 10);
        break;
      case Signing::NoKeyInstalled:
        tltest::signArchive(key, archive, "2.2.0");
        fs::remove(running + "res/update-key.pem");
        break;
      case Signing::ShortSignature:
        tltest::signArchive(key, archive, "2.2.0");
        fs::resize_file(signature, 63);
        break;
      case Signing::WholeArchive:
        tltest::signWholeArchive(key, archive);
        break;
      case Signing::OtherVersion:
        tltest::signArchive(key, archive, "2.1.5");
        break;
      case Signing::ToolOtherVersion:
        runOk({SIGN_TOOL_PATH, key.privateKey, archive, "2.2.0.1"});
        break;
      case Signing::DigestOnly:
        tltest::signArchive(key, archive, "");
        break;
    }

    RunResult r = update(/*compatible=*/false, /*sign=*/false);

    if (c.installed) {
      EXPECT_EQ(r.exitStatus, 0) << r.output;
      EXPECT_EQ(tltest::readFile(next + "npTellurion.so"), "new plug-in");
    } else {
      EXPECT_EQ(r.exitStatus, kStatusArchive) << r.output;
      EXPECT_FALSE(fs::exists(next));
    }
    EXPECT_EQ(tltest::readFile(running + "npTellurion.so"), "old plug-in");
    EXPECT_EQ(fs::exists(archive), !c.installed);
    EXPECT_EQ(fs::exists(signature), !c.installed && c.signing != Signing::None);
    fs::remove_all(next);
  }
}

// Fails if a malformed command line runs a mode, or is answered with the wrong code or text:
// arguments were cut by position (a "--zip=" first became the source) and any second argument
// containing "cleanup" ran the cleanup mode ("--cleanup=false" deleted the older versions).
TEST_F(BrokerTest, MalformedCommandLinesAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    bool usage;
  };
  const std::vector<Case> cases = {
      {"no arguments", {}, kStatusParse, true},
      {"update form missing one", {"--source=" + running, "--destination=" + next, "--zip=" + archive},
       kStatusParse, true},
      {"argument shorter than its prefix",
       {"--source=" + running, "--destination=" + next, "--zi", "--compatible=false"}, kStatusParse, true},
      {"empty source", {"--source=", "--destination=" + next, "--zip=" + archive, "--compatible=false"},
       kStatusEmpty, false},
      {"empty archive", {"--source=" + running, "--destination=" + next, "--zip=", "--compatible=false"},
       kStatusEmpty, false},
      {"misordered", {"--zip=" + archive, "--source=" + running, "--destination=" + next, "--compatible=false"},
       kStatusParse, true},
      {"unknown argument", {"--source=" + running, "--target=" + next, "--zip=" + archive, "--compatible=false"},
       kStatusParse, true},
      {"cleanup false", {"--source=" + running + "npTellurion.so", "--cleanup=false"}, kStatusParse, true},
      {"cleanup misspelt", {"--source=" + running + "npTellurion.so", "--cleanup=truest"}, kStatusParse, true},
      {"cleanup without source prefix", {running + "npTellurion.so", "--cleanup=true"}, kStatusParse, true},
  };
  writeZip(archive, {{"npTellurion.so", "new plug-in"}});
  const std::string stale = company + "/Tellurion/2.0.0/";
  writeFile(stale + "npTellurion.so", "older plug-in");
  useCompany();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{BROKER_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult r = run(argv);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.output, c.usage ? kUsage : "");
    EXPECT_FALSE(fs::exists(next));
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_TRUE(fs::exists(stale + "npTellurion.so"));
  }
}

// Fails if the broker acts on a path that the launcher would never give it: a version folder named
// ".." made the move step delete the whole company folder and "." the other versions of the
// sharing plug-in; a version folder or an archive outside the company folder, or reached through
// a link or a ".." level, would be written or deleted there. A destination that is not strictly
// newer than the source is refused too: the running version was overwritten in place, and an
// older one installed beside it.
TEST_F(BrokerTest, PathsOutsideTheInstallationAreRefusedBeforeAnythingChanges) {
  const std::string product = company + "/Tellurion/";
  const std::string outside = root + "/Elsewhere";
  writeFile(outside + "/Tellurion/2.1.0/npTellurion.so", "foreign");
  writeFile(company + "/DXQplugin/2.0.0/npDXQplugin.so", "older sharing plug-in");
  fs::create_directory_symlink(outside + "/Tellurion/2.1.0", product + "3.0.0");
  writeZip(archive, {{"npTellurion.so", "new plug-in"}, {"DXQplugin/npDXQplugin.so", "new sharing"}});
  const std::string foreignArchive = root + "/download.vz";
  fs::copy_file(archive, foreignArchive);
  struct Case {
    const char* name;
    std::string source, destination, zip;
  };
  const std::vector<Case> cases = {
      {"destination ..", running, product + "../", archive},
      {"destination .", running, product + "./", archive},
      {"destination not a version number", running, product + "latest/", archive},
      {"destination outside", running, outside + "/Tellurion/2.2.0/", archive},
      {"destination through a link", running, product + "3.0.0/", archive},
      {"destination through a parent level", running, product + "../../Elsewhere/Tellurion/2.2.0/", archive},
      {"destination is the source", running, running, archive},
      {"destination is the source, spelt otherwise", running, product + "./2.1.0/", archive},
      {"destination older", running, product + "2.0.9/", archive},
      {"destination older by number", running, product + "2.0.10/", archive},
      {"source ..", product + "2.1.0/../", next, archive},
      {"source outside", outside + "/Tellurion/2.1.0/", next, archive},
      {"archive outside", running, next, foreignArchive},
      {"archive through a parent level", running, next, company + "/../download.vz"},
  };
  const std::vector<std::string> before = treeWithoutLogs(root);
  useCompany();
  for (const Case& c : cases) {
    for (const char* compatible : {"--compatible=true", "--compatible=false"}) {
      SCOPED_TRACE(std::string(c.name) + " " + compatible);
      RunResult r = run({BROKER_PATH, "--source=" + c.source, "--destination=" + c.destination,
                         "--zip=" + c.zip, compatible});
      EXPECT_EQ(r.exitStatus, kStatusParse) << r.output;
      EXPECT_EQ(treeWithoutLogs(root), before);
    }
  }
}

// Fails if an archive that unpacks far beyond its own size (a 1 MB archive wrote 1 GiB) is
// installed, or if an entry whose headers understate its size is written cut short and reported
// as success; or if refusing either leaves the entries before it in the version folder, or
// deletes the archive.
TEST_F(BrokerTest, ArchivesThatUnpackBeyondTheirLimitsAreRefusedWhole) {
  const std::string zeros(8u << 20, '\0');  // deflates about 1000 to 1
  struct Case {
    const char* name;
    ZipEntry entry;
  };
  const std::vector<Case> cases = {
      {"far beyond 200 times the archive's size", {"lib/padding.bin", zeros}},
      {"inflates beyond its declared size", {"lib/padding.bin", std::string(64u << 10, 'A'), false, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeZip(archive, {{"npTellurion.so", "new plug-in"}, c.entry, {"res/zz.txt", "after"}});
    const std::string before = tltest::readFile(archive);

    RunResult r = update();

    EXPECT_EQ(r.exitStatus, kStatusArchive) << r.output;
    EXPECT_EQ(tltest::readFile(archive), before);
    EXPECT_FALSE(fs::exists(next));
    EXPECT_EQ(treeWithoutLogs(company + "/Tellurion"),
              (std::vector<std::string>{"2.1.0/", "2.1.0/lib/", "2.1.0/lib/libQENSdk.so", "2.1.0/npTellurion.so",
                                        "2.1.0/res/", "2.1.0/res/update-key.pem"}));
    fs::remove_all(next);
  }
}

// Fails if a symbolic-link entry is unpacked, which would let a later entry write through it to
// any place the link names.
TEST_F(BrokerTest, SymbolicLinkEntryFailsTheInstall) {
  std::string staging = tltest::makeTempDir("stage");
  writeFile(staging + "/npTellurion.so", "new plug-in");
  fs::create_directory_symlink(root, staging + "/escape");
  runOk({"zip", "-q", "-r", "-y", archive, "."}, staging);
  writeZip(archive, {{"escape/evil.txt", "evil"}}, /*append=*/true);
  std::vector<std::string> before = listTree(root);

  RunResult r = update();

  EXPECT_EQ(r.exitStatus, kStatusArchive) << r.output;
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_FALSE(fs::exists(root + "/evil.txt"));
  EXPECT_FALSE(fs::exists(next));
  fs::remove_all(staging);
}

// Fails if an entry reaches outside the new version folder through a link that the compatible
// copy brought along from the running version, even if only to make an empty folder there.
TEST_F(BrokerTest, EntriesThroughALinkInTheVersionFolderFailTheInstall) {
  const std::string outside = tltest::makeTempDir("outside");
  fs::create_directory_symlink(outside, running + "ext");
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
  };
  const std::vector<Case> cases = {
      {"folder entry", {{"npTellurion.so", "new plug-in"}, {"ext/made/", ""}}},
      {"file entry in a new folder", {{"npTellurion.so", "new plug-in"}, {"ext/made/evil.txt", "evil"}}},
      {"file entry", {{"npTellurion.so", "new plug-in"}, {"ext/evil.txt", "evil"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeZip(archive, c.entries);

    RunResult r = update(/*compatible=*/true);

    EXPECT_EQ(r.exitStatus, kStatusArchive) << r.output;
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_TRUE(listTree(outside).empty());
    fs::remove_all(next);
    fs::remove_all(outside + "/made");
  }
  fs::remove_all(outside);
}

// Fails if a damaged entry, an entry that cannot be written or a truncated archive is reported
// as "Unzip succeeded." and the archive deleted.
TEST_F(BrokerTest, DamagedOrUnwritableEntriesFailTheExtractionAndKeepTheArchive) {
  const std::string payload(4096, 'A');
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool compatible = false;
  };
  const std::vector<Case> cases = {
      {"checksum mismatch",
       [&] { writeZipWithBadChecksum(archive, payload); }},
      {"target is a folder in the running version's copy",
       [&] {
         writeFile(running + "res/chime.wav/inside", "x");
         writeZip(archive, {{"res/chime.wav", "new chime"}});
       },
       /*compatible=*/true},
      {"truncated archive",
       [&] {
         writeZip(archive, {{"lib/data.bin", payload}, {"npTellurion.so", "new plug-in"}});
         std::string bytes = tltest::readFile(archive);
         writeFile(archive, bytes.substr(0, bytes.size() - 30));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();

    RunResult r = update(c.compatible);

    EXPECT_EQ(r.exitStatus, kStatusArchive) << r.output;
    EXPECT_TRUE(fs::exists(archive));
    fs::remove_all(next);
    fs::remove(archive);
    fs::remove_all(running + "res/chime.wav");
  }
}

}  // namespace

// The archives below are made by Python's zipfile, which sets each entry's own time and mode.
struct TimedEntry {
  std::string name;  // a name ending in "/" is a folder entry
  std::string content;
  bool executable = false;
  bool stored = false;
  std::tm local{};  // the entry's time, in local time (even seconds: the format keeps two)
};

void writeTimedZip(const std::string& archivePath, const std::vector<TimedEntry>& entries) {
  const std::string source = tltest::makeTempDir("timed");
  std::string manifest;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TimedEntry& e = entries[i];
    writeFile(source + "/" + std::to_string(i), e.content);
    const std::tm& t = e.local;
    manifest += std::to_string(i) + "\t" + e.name + "\t" + (e.executable ? "755" : "644") + "\t" +
                std::to_string(t.tm_year + 1900) + "\t" + std::to_string(t.tm_mon + 1) + "\t" +
                std::to_string(t.tm_mday) + "\t" + std::to_string(t.tm_hour) + "\t" + std::to_string(t.tm_min) +
                "\t" + std::to_string(t.tm_sec) + "\t" + (e.stored ? "1" : "0") + "\n";
  }
  writeFile(source + "/manifest", manifest);
  const char* script =
      "import sys, zipfile\n"
      "src, out = sys.argv[1], sys.argv[2]\n"
      "with zipfile.ZipFile(out, 'w') as z:\n"
      "  for line in open(src + '/manifest', encoding='utf-8'):\n"
      "    i, name, mode, y, mo, d, h, mi, s, stored = line.rstrip('\\n').split('\\t')\n"
      "    info = zipfile.ZipInfo(name, (int(y), int(mo), int(d), int(h), int(mi), int(s)))\n"
      "    kind = 0o040000 if name.endswith('/') else 0o100000\n"
      "    info.external_attr = (kind | int(mode, 8)) << 16\n"
      "    info.compress_type = zipfile.ZIP_STORED if stored == '1' else zipfile.ZIP_DEFLATED\n"
      "    z.writestr(info, open(src + '/' + i, 'rb').read())\n";
  runOk({"python3", "-c", script, source, archivePath});
  fs::remove_all(source);
}

// Many entries in nested folders, in an order that mixes folders and sizes: small texts, empty
// files, and large stored and deflated entries that span several read pieces.
std::vector<TimedEntry> nestedEntries() {
  std::vector<TimedEntry> entries;
  const std::string large = tltest::randomBytes(std::size_t{3} << 19);  // 1.5 MB that does not shrink
  std::string log;
  while (log.size() < (std::size_t{5} << 19)) log += "line " + std::to_string(log.size()) + " of a long log\n";
  for (int i = 0; i < 240; ++i) {
    TimedEntry e;
    const std::string folder = "f" + std::to_string(i % 4) + "/g" + std::to_string(i % 5) + "/h" + std::to_string(i % 3);
    if (i % 40 == 0) {
      e.name = folder + "/";
    } else {
      e.name = folder + "/file" + std::to_string(i) + ".bin";
      e.content = i % 53 == 0 ? large : i % 61 == 0 ? log : std::string(static_cast<std::size_t>(i * 37 % 3001), 'a' + i % 26);
      e.executable = i % 7 == 0;
      e.stored = i % 3 == 0;
    }
    e.local.tm_year = 115 + i % 8, e.local.tm_mon = i % 12, e.local.tm_mday = 1 + i % 28;
    e.local.tm_hour = i % 24, e.local.tm_min = i % 60, e.local.tm_sec = (i % 30) * 2, e.local.tm_isdst = -1;
    entries.push_back(e);
  }
  return entries;
}

// The broker's lines about entries, in the order printed.
std::vector<std::string> entryLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(" extracting: ", 0) == 0 || line.rfind("creating directory: ", 0) == 0 ||
        line.rfind("error", 0) == 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::vector<std::string> expectedLines(const std::vector<TimedEntry>& entries, std::size_t count) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    const bool folder = entries[i].name.back() == '/';
    lines.push_back((folder ? "creating directory: " : " extracting: ") + entries[i].name);
  }
  return lines;
}

// Fails if unpacking many entries at once loses or mixes up a byte of any file, drops an entry's
// time or execute permission, or reports the entries out of archive order.
TEST_F(BrokerTest, ManyEntriesInNestedFoldersArriveWholeWithTheirTimesAndModes) {
  const std::vector<TimedEntry> entries = nestedEntries();
  writeTimedZip(archive, entries);

  RunResult r = update();

  ASSERT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_EQ(entryLines(r.output), expectedLines(entries, entries.size()));
  for (const TimedEntry& e : entries) {
    SCOPED_TRACE(e.name);
    const std::string path = next + e.name;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    if (e.name.back() == '/') {
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      continue;
    }
    EXPECT_TRUE(tltest::readFile(path) == e.content) << "content differs";
    std::tm local = e.local;
    EXPECT_EQ(st.st_mtime, std::mktime(&local));
    EXPECT_EQ((st.st_mode & S_IXUSR) != 0, e.executable);
  }
}

// Fails if an entry that cannot be written in the middle of a large archive does not fail the
// install with the archive's status, if the entries after it are still reported, or if the
// entries before it are not all unpacked (as one after the other would) before it is reported.
TEST_F(BrokerTest, AnEntryThatFailsInTheMiddleEndsTheExtractionThere) {
  std::vector<TimedEntry> entries = nestedEntries();
  const std::size_t middle = entries.size() / 2 + 1;
  ASSERT_NE(entries[middle].name.back(), '/');
  struct Case {
    const char* name;
    std::function<void(TimedEntry&)> change;  // of the middle entry
    bool damage;                              // flip a byte of the marker in the archive
    std::size_t reportedBefore;               // entries reported before the error
    const char* error;
  };
  const std::string marker = "the data of the entry in the middle";
  const std::vector<Case> cases = {
      // Earlier entries made the folder f0, so the file f0 cannot be opened.
      {"file where a folder is", [](TimedEntry& e) { e.name = "f0"; }, false, middle, "error opening f0"},
      {"checksum mismatch",
       [&](TimedEntry& e) {
         e.content = marker;
         e.stored = true;
       },
       true, middle + 1, "error -105 with zipfile in unzCloseCurrentFile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TimedEntry> changed = entries;
    c.change(changed[middle]);
    writeTimedZip(archive, changed);
    if (c.damage) {
      std::string bytes = tltest::readFile(archive);
      bytes[bytes.find(marker) + 3] ^= 1;
      writeFile(archive, bytes);
    }

    RunResult r = update();

    EXPECT_EQ(r.exitStatus, kStatusArchive) << r.output;
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_FALSE(fs::exists(next + "f0"));
    std::vector<std::string> expected = expectedLines(changed, c.reportedBefore);
    expected.push_back(c.error);
    EXPECT_EQ(entryLines(r.output), expected);
    fs::remove_all(next);
  }
}
