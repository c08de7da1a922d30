// What the broker program writes to its log for each outcome (lines, their operations, codes), and
// how it reads its compatible flag: the real program on real folders, its log read back.
#include "BrokerFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace brokertest;

namespace {

// The text of a log line: what follows its prefix ("<time> [pid] [LEVEL] [category]\t[place]\t").
std::string textOf(const std::string& line) {
  const std::size_t first = line.find('\t');
  const std::size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
  return second == std::string::npos ? std::string() : line.substr(second + 1);
}

// The text of the first line at `level` ("DEBUG", "ERROR") whose text starts with `start`, and
// the text of the line after it; empty texts when there is none.
std::pair<std::string, std::string> findLine(const std::vector<std::string>& lines, const std::string& level,
                                             const std::string& start) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("[" + level + "]") == std::string::npos || textOf(lines[i]).rfind(start, 0) != 0) continue;
    return {textOf(lines[i]), i + 1 < lines.size() ? textOf(lines[i + 1]) : std::string()};
  }
  return {};
}

// One log line as the broker writes it: "<time> [pid] [LEVEL] [category]\t[file:line - function]\ttext".
struct Line {
  std::string level;
  std::string function;
  std::string text;
  bool textIsStart = false;  // expected rows only: the line's text need only start with `text`
  bool adjacent = false;     // expected rows only: right after the row before, no line between
};

Line parse(const std::string& line) {
  Line parsed;
  const std::size_t levelAt = line.find("] [");
  if (levelAt != std::string::npos) {
    parsed.level = line.substr(levelAt + 3, line.find(']', levelAt + 3) - levelAt - 3);
    parsed.level.erase(0, parsed.level.find_first_not_of(' '));  // levels are padded to one width
  }
  const std::size_t first = line.find('\t');
  const std::size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
  if (second == std::string::npos) return parsed;
  const std::string place = line.substr(first + 1, second - first - 1);
  const std::size_t dash = place.find(" - ");
  if (dash != std::string::npos) parsed.function = place.substr(dash + 3, place.size() - dash - 4);
  parsed.text = line.substr(second + 1);
  return parsed;
}

std::string show(const Line& line) { return "[" + line.level + "] [" + line.function + "] " + line.text; }

// Fails the test unless `expected` appears in the log lines in that order (other lines between,
// except before a row marked adjacent).
void expectInOrder(const std::vector<std::string>& log, const std::vector<Line>& expected) {
  std::size_t at = 0;
  for (const Line& want : expected) {
    bool found = false;
    const std::size_t last = want.adjacent ? std::min(at + 1, log.size()) : log.size();
    for (; at < last && !found; ++at) {
      const Line line = parse(log[at]);
      found = line.level == want.level && line.function == want.function &&
              (want.textIsStart ? line.text.rfind(want.text, 0) == 0 : line.text == want.text);
    }
    if (!found) {
      std::string all;
      for (const std::string& l : log) all += show(parse(l)) + "\n";
      ADD_FAILURE() << "missing, or out of order: " << show(want) << "\nthe log:\n" << all;
      return;
    }
  }
}

class BrokerTextsTest : public BrokerTest {
 protected:
  // The log of the next run alone.
  void clearLogs() {
    for (const fs::directory_entry& entry : fs::directory_iterator(company)) {
      if (entry.path().filename().string().rfind("TLLog-", 0) == 0) fs::remove(entry.path());
    }
  }
};

const char* const kExec = "UpdateProcess::exec";
const char* const kCopy = "copyFilesAndFolders";
const char* const kMarked = "insertfiles";
const char* const kExtract = "extractVZfile";
const char* const kUnzip = "extractArchive";
const char* const kMove = "moveDXQFilesToCorrectPath";
const char* const kCleanup = "cleanupStalePluginFolders";

// Fails if an outcome's lines are not those of the operation the log's readers know: a version
// folder that cannot be made was found when the staging folder was opened, before the compatible
// copy and the extraction, so the extraction's "Checking to see if directory", "Creating
// directory" and "Error: 1016 , extracing vz file=" lines were missing, and a compatible update
// ended with 1016 instead of the copy's 1019 and its three lines; the compatible copy's lines and
// "Error changing into" named the staging folder instead of the destination; lines written by
// helpers named the helper ("UpdateProcess::refuseArguments", "broker::cannotCreateVersionFolder",
// "broker::extraction::stopExtraction") instead of the operation. The version folder cannot be
// made here because its version is too long for a folder name. Between the lines of a failure
// stood a detail ("cannot create <folder>.partial: ...", between "Could not create directory" and
// "Error: 1016 , ..."), where it goes after them; and a compatible update logged the extraction's
// "Creating directory <version>/..." after its copy had made the folder. And every step's lines
// (the copy's list of files too, and the sharing plug-in's move) named the step with our namespace
// ("broker::extractVZfile") where its bare name stands.
TEST_F(BrokerTextsTest, EachOutcomeWritesTheLinesOfItsOperation) {
  std::string tooLong = "2.2";
  while (tooLong.size() < 260) tooLong += ".0";
  const std::string product = company + "/Tellurion/";
  struct Case {
    const char* name;
    std::string version;  // of the destination
    bool compatible;
    std::string archiveBytes;  // empty: a signed archive of one file
    int status;
    std::vector<Line> lines;  // in this order, other lines between
  };
  const std::string longNext = product + tooLong + "/";
  const std::string okNext = product + "2.2.0/";
  const std::vector<Case> cases = {
      {"version folder cannot be made", tooLong, false, "", 1016 & 0xFF,
       {{"DEBUG", kExtract, "Checking to see if directory " + longNext + " exists..."},
        {"DEBUG", kExtract, "Creating directory " + longNext + "..."},
        {"ERROR", kExtract, "Could not create directory " + longNext},
        {"ERROR", kExec, "Error: 1016 , extracing vz file=" + archive + " , to " + longNext, false, true},
        {"ERROR", kExec, "cannot create " + product + tooLong + ".partial: File name too long", false, true}}},
      {"version folder cannot be made, compatible", tooLong, true, "", 1019 & 0xFF,
       {{"INFO", kCopy, "To directory " + longNext + " doesn't exist, creating it ..."},
        {"ERROR", kCopy, "Exception copying files, cannot create " + product + tooLong + ".partial: File name too long"},
        {"ERROR", kExec, "Error: 1019 , performing compatible update."}}},
      {"compatible copy", "2.2.0", true, "", 0,
       {{"INFO", kCopy, "To directory " + okNext + " doesn't exist, creating it ..."},
        {"INFO", kMarked, "File marked for copy: ", true},
        {"INFO", kCopy, "Creating directory: " + okNext + "lib"},
        {"INFO", kCopy, "copied to " + okNext + "lib/libQENSdk.so"},
        {"DEBUG", kExtract, "Checking to see if directory " + okNext + " exists..."},
        {"INFO", kExtract, "Unzip succeeded."},
        {"INFO", kMove, "versionPath = " + okNext},
        {"INFO", kExec, "~~~Update completed successfully!~~~"}}},
      {"archive that is no archive", "2.2.0", false, "not an archive", 1017 & 0xFF,
       {{"ERROR", kUnzip, "Unzip stopped: Cannot open " + archive + " or " + archive + ".zip"},
        {"ERROR", kExtract, "Unzip failed with error = 1"},
        {"ERROR", kExec, "Error: 1017 , extracing vz file=" + archive + " , to " + okNext}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    next = product + c.version + "/";
    if (c.archiveBytes.empty()) {
      writeZip(archive, {{"npTellurion.so", "new plug-in"}});
    } else {
      writeFile(archive, c.archiveBytes);
    }
    clearLogs();

    const RunResult r = update(c.compatible);

    EXPECT_EQ(r.exitStatus, c.status) << r.output;
    expectInOrder(brokerLogLines(company), c.lines);
    if (c.compatible) {
      // The copy made the version's folder: the extraction finds it.
      for (const std::string& line : brokerLogLines(company)) {
        EXPECT_NE(textOf(line), "Creating directory " + next + "...");
      }
    }
    std::error_code ec;
    EXPECT_FALSE(fs::exists(product + c.version + ".partial", ec));
    EXPECT_EQ(fs::exists(archive), c.status != 0);
    fs::remove_all(next, ec);
  }

  // The command line's refusal, written by a helper of the run.
  clearLogs();
  useCompany();
  const RunResult refused = run({BROKER_PATH});
  EXPECT_EQ(refused.exitStatus, kStatusParse);
  expectInOrder(brokerLogLines(company), {{"ERROR", kExec, "Exception: parsing parameters to update function, argc = 1"},
                                          {"ERROR", kExec, std::string("0: ") + BROKER_PATH + ", "},
                                          {"ERROR", kExec, "Exception = ", true}});
}

// Fails if a clean-up counts, in "Removed directory <folder> with N files.", the in-use file that
// its own lock made: a version of a plug-in file, one folder and one file in it gave 4 where the
// count of the version's files and folders, the folder itself included, is 3; or if the
// removal's lines name the shared helper that removes ("tlupdate::removeStaleVersions") instead
// of the clean-up operation that the log's readers know.
TEST_F(BrokerTextsTest, ARemovedVersionCountsItsOwnFilesOnly) {
  const std::string stale = company + "/Tellurion/2.0.0";
  writeFile(stale + "/npTellurion.so", "stale");
  writeFile(stale + "/lib/libQENSdk.so", "stale");
  clearLogs();

  const RunResult r = cleanup(running + "npTellurion.so");

  EXPECT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_FALSE(fs::exists(stale));
  expectInOrder(brokerLogLines(company), {{"INFO", kCleanup, "Cleaning up old plugin versions ..."},
                                          {"INFO", kCleanup, "Found directory to delete " + stale},
                                          {"INFO", kCleanup, "Removed directory " + stale + " with 3 files."}});
}

// Fails if an archive refused before any step (missing, unsigned, signed for another version) is
// reported otherwise than by one ERROR line, "Error: 1017 , the update archive <zip> is refused:
// <reason>", or if the archive or its signature is then deleted: they stay, as after any failure
// (both were deleted).
TEST_F(BrokerTextsTest, ARefusedArchiveGivesOneLineAndStays) {
  const std::string signature = archive + ".sig";
  struct Case {
    const char* name;
    bool archive;
    const char* signedFor;  // nullptr: no signature
    const char* reason;     // the start of the line's reason
  };
  const std::vector<Case> cases = {
      {"missing, its signature there", false, "2.2.0", "cannot open the archive: No such file or directory"},
      {"unsigned", true, nullptr, ""},
      {"signed for another version", true, "2.1.5", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(archive);
    fs::remove(signature);
    writeZip(archive, {{"npTellurion.so", "new plug-in"}});
    if (c.signedFor != nullptr) tltest::signArchive(key, archive, c.signedFor);
    if (!c.archive) fs::remove(archive);
    const std::string before = c.archive ? tltest::readFile(archive) : std::string();
    const std::string signatureBefore = c.signedFor != nullptr ? tltest::readFile(signature) : std::string();
    clearLogs();

    const RunResult r = update(/*compatible=*/true, /*sign=*/false);

    EXPECT_EQ(r.exitStatus, kStatusArchive) << r.output;
    std::vector<Line> errors;
    for (const std::string& line : brokerLogLines(company)) {
      if (parse(line).level == "ERROR") errors.push_back(parse(line));
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].function, kExec);
    EXPECT_EQ(errors[0].text.rfind("Error: 1017 , the update archive " + archive + " is refused: " + c.reason, 0), 0u)
        << errors[0].text;
    EXPECT_EQ(fs::exists(archive), c.archive);
    if (c.archive) {
      EXPECT_EQ(tltest::readFile(archive), before);
    }
    EXPECT_EQ(fs::exists(signature), c.signedFor != nullptr);
    if (c.signedFor != nullptr) {
      EXPECT_EQ(tltest::readFile(signature), signatureBefore);
    }
    // Refused before any step: not even the compatible copy ran.
    EXPECT_FALSE(fs::exists(next));
    EXPECT_FALSE(fs::exists(company + "/Tellurion/2.2.0.partial"));
  }
}

// Fails if a write past the process's file size limit ends the broker silently: SIGXFSZ killed
// it with no ERROR line and left its staging folder with a cut file. The write must fail like
// any other (EFBIG), be logged, and the staging folder be cleared, the archive kept. The limit
// bounds the broker's private copy of the archive too, which is a memory file: an archive over
// it is refused with its reason before anything is written.
TEST_F(BrokerTextsTest, AWritePastTheFileSizeLimitFailsTheExtraction) {
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  // Two bits a byte: deflated to about a quarter, an archive under the limit, and far less than
  // the bound on how much an archive may unpack to.
  std::string letters = tltest::randomBytes(2 * kLimit);
  for (char& c : letters) c = "acgt"[static_cast<unsigned char>(c) & 3];
  struct Case {
    const char* name;
    std::string big;  // 2 MiB: of four letters, or random and so an archive over the limit
    std::vector<Line> log;
    const char* output;  // on standard output; nullptr: nothing to find there
  };
  const std::vector<Case> cases = {
      {"an entry past the limit",
       letters,
       {{"ERROR", kUnzip, "Cannot write lib/big.bin: File too large"},
        {"ERROR", kExtract, "Unzip failed with error = 1"},
        {"ERROR", kExec, "Error: 1017 , extracing vz file=" + archive + " , to " + next}},
       " extracting: lib/big.bin\nerror in writing extracted file\n"},
      {"the archive past the limit",
       tltest::randomBytes(2 * kLimit),
       {{"ERROR", kExec,
         "Error: 1017 , the update archive " + archive + " is refused: cannot copy the archive " + archive +
             ": File too large"}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeZip(archive, {{"npTellurion.so", "new plug-in"}, {"lib/big.bin", c.big}});
    tltest::signArchive(key, archive, "2.2.0");
    useCompany();
    clearLogs();

    const RunResult r = run({"prlimit", "--fsize=" + std::to_string(kLimit), BROKER_PATH, "--source=" + running,
                             "--destination=" + next, "--zip=" + archive, "--compatible=false"});

    EXPECT_EQ(r.exitStatus, kStatusArchive) << r.output;
    if (c.output != nullptr) {
      EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
    }
    expectInOrder(brokerLogLines(company), c.log);
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_FALSE(fs::exists(next));
    EXPECT_FALSE(fs::exists(company + "/Tellurion/2.2.0.partial"));
  }
}

// Fails if the compatible flag is read otherwise than as a word in its value: only exactly
// "true" counted, while any value that contains it (and only in small letters) is true.
TEST_F(BrokerTextsTest, TheCompatibleFlagIsTrueWhenItsValueContainsTrue) {
  struct Case {
    const char* value;
    bool compatible;
  };
  const std::vector<Case> cases = {
      {"true", true}, {"untrue", true}, {"true1", true}, {"TRUE", false}, {"True", false}, {"false", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    writeZip(archive, {{"npTellurion.so", "new plug-in"}});
    tltest::signArchive(key, archive, "2.2.0");
    useCompany();

    const RunResult r = run({BROKER_PATH, "--source=" + running, "--destination=" + next, "--zip=" + archive,
                             std::string("--compatible=") + c.value});

    ASSERT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(tltest::readFile(next + "npTellurion.so"), "new plug-in");
    // Only a compatible update starts from a copy of the running version.
    EXPECT_EQ(fs::exists(next + "lib/libQENSdk.so"), c.compatible);
    fs::remove_all(next);
  }
}

// Fails if a content-sharing plug-in that cannot be moved to its place is reported otherwise than
// by the move's own line, "Error: <errno> , placing files under their correct locations", right
// before the broker's "Error: 1019 , ..." line, the detail of what failed after them (it stood
// between the two). Here a file holds the name <company>/DXQplugin/2.2.0; it stays as it was.
TEST_F(BrokerTest, ASharingPluginThatCannotBeMovedIsReportedWithTheMovesError) {
  writeZip(archive, {{"npTellurion.so", "new plug-in"}, {"DXQplugin/npDXQplugin.so", "new sharing plug-in"}});
  writeFile(company + "/DXQplugin/2.2.0", "a file of that name");

  const RunResult r = update();

  EXPECT_EQ(r.exitStatus, 1019 & 0xFF) << r.output;
  EXPECT_EQ(tltest::readFile(company + "/DXQplugin/2.2.0"), "a file of that name");
  const std::vector<std::string> lines = brokerLogLines(company);
  const auto [moveLine, runLine] = findLine(lines, "ERROR", "Error: 20 ");
  EXPECT_EQ(moveLine, "Error: 20 , placing files under their correct locations");
  EXPECT_EQ(runLine, "Error: 1019 , placing files under their correct locations");
  const std::string detail = findLine(lines, "ERROR", "Error: 1019 ").second;
  EXPECT_NE(detail.find(company + "/DXQplugin/2.2.0 is there but is not a folder"), std::string::npos) << detail;
}

}  // namespace
