// What the broker program writes to its log about the version folder, and how it reads its
// compatible flag: the real program on real folders, its log read back.
#include "BrokerFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <string>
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

// Fails if the log does not name the new version folder as the command line gave it: the DEBUG
// line "Creating directory <destination>..." was no longer written, and the ERROR line for a
// folder that cannot be made named the staging folder beside it instead of the destination.
// Here the folder cannot be made because its version is too long for a folder name.
TEST_F(BrokerTest, TheLogNamesTheNewVersionFolderAsGiven) {
  writeZip(archive, {{"npTellurion.so", "new plug-in"}});
  const RunResult installed = update();
  ASSERT_EQ(installed.exitStatus, 0) << installed.output;
  EXPECT_EQ(findLine(brokerLogLines(company), "DEBUG", "Creating directory ").first, "Creating directory " + next + "...");

  std::string version = "2.2";
  while (version.size() < 260) version += ".0";
  next = company + "/Tellurion/" + version + "/";
  writeZip(archive, {{"npTellurion.so", "new plug-in"}});
  const RunResult tooLong = update();
  EXPECT_EQ(tooLong.exitStatus, 1016 & 0xFF) << tooLong.output;
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_EQ(treeWithoutLogs(company + "/Tellurion"),
            (std::vector<std::string>{"2.1.0/", "2.1.0/lib/", "2.1.0/lib/libQENSdk.so", "2.1.0/npTellurion.so",
                                      "2.1.0/res/", "2.1.0/res/update-key.pem", "2.2.0/", "2.2.0/npTellurion.so"}));
  const auto [error, detail] = findLine(brokerLogLines(company), "ERROR", "Could not create directory ");
  EXPECT_EQ(error, "Could not create directory " + next);
  EXPECT_NE(detail.find("File name too long"), std::string::npos) << detail;
}

// Fails if the compatible flag is read otherwise than as a word in its value: only exactly
// "true" counted, while any value that contains it (and only in small letters) is true.
TEST_F(BrokerTest, TheCompatibleFlagIsTrueWhenItsValueContainsTrue) {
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
// by the move's own line, "Error: <errno> , placing files under their correct locations", before
// the broker's "Error: 1019 , ..." line. Here a file holds the name <company>/DXQplugin/2.2.0; it
// stays as it was.
TEST_F(BrokerTest, ASharingPluginThatCannotBeMovedIsReportedWithTheMovesError) {
  writeZip(archive, {{"npTellurion.so", "new plug-in"}, {"DXQplugin/npDXQplugin.so", "new sharing plug-in"}});
  writeFile(company + "/DXQplugin/2.2.0", "a file of that name");

  const RunResult r = update();

  EXPECT_EQ(r.exitStatus, 1019 & 0xFF) << r.output;
  EXPECT_EQ(tltest::readFile(company + "/DXQplugin/2.2.0"), "a file of that name");
  const std::vector<std::string> lines = brokerLogLines(company);
  const auto [moveLine, detail] = findLine(lines, "ERROR", "Error: 20 ");
  EXPECT_EQ(moveLine, "Error: 20 , placing files under their correct locations");
  EXPECT_NE(detail.find(company + "/DXQplugin/2.2.0 is there but is not a folder"), std::string::npos) << detail;
  EXPECT_EQ(findLine(lines, "ERROR", "Error: 1019 ").first, "Error: 1019 , placing files under their correct locations");
}

}  // namespace
