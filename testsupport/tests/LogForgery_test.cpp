// Outside text in every program's log files, tried as an attacker would: each character that a
// log line must not carry raw, followed by the heads of a TLLog, an FBLog and a WQF line, given to
// the host on its standard input and as a callee and a device name, to both plug-ins from a page
// (call object with its call and camera, video element, content sharing) and to the broker as its
// arguments and an archive's entry names; then every file of the company folder is read as a
// reader that splits on every Unicode line boundary. The files each program leaves there are
// checked against the list of ARCHITECTURE.md, so a writer that appears in the folder unlisted (and
// so untried here) fails, and so does a listed log that no text reached.
#include "BrokerTestSupport.h"
#include "CallObjectPages.h"
#include "HostProcess.h"
#include "LogLines.h"
#include "PageRunner.h"
#include "QENSimHarness.h"
#include "TestEnvironment.h"
#include "UpdateKeys.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The programs as ARCHITECTURE.md names them.
constexpr const char* kHost = "KVTAHostApp";
constexpr const char* kCallPlugin = "npTellurion";
constexpr const char* kSharingPlugin = "npDXQplugin";
constexpr const char* kBroker = "TellurionBrokerProcess";

// The broker's exit status for a command line it refuses (1020), as Linux keeps its low 8 bits.
constexpr int kStatusParse = 1020 & 0xFF;
// The call status a page gets once a call is connected.
constexpr const char* kConnectedStatus = "2011";
// Every callee but this one fails at once, so that each case's callee is placed by the SDK.
constexpr const char* kConnectingCallee = "last@example.test";

bool hasNul(const tltest::ForgeryCase& c) { return c.text.find('\0') != std::string::npos; }

// A file of the company folder as ARCHITECTURE.md lists it.
struct ListedFile {
  std::string name;  // as listed: "QENLog-<time>.log", "Tellurion/<version>/..."
  std::regex pattern;
  std::set<std::string> programs;
  bool log = false;  // its writer ends in LogFile
};

// A listed name as a pattern of a path below the folder: "<...>" is one name's variable part, a
// final "/..." everything below.
std::regex namePattern(const std::string& name) {
  std::string pattern;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<' && name.find('>', i) != std::string::npos) {
      pattern += "[^/]+";
      i = name.find('>', i);
    } else if (name.compare(i, std::string::npos, "/...") == 0) {
      pattern += "/.+";
      break;
    } else {
      if (std::strchr(R"(\^$.|?*+()[]{})", name[i]) != nullptr) pattern += '\\';
      pattern += name[i];
    }
  }
  return std::regex(pattern);
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The table "| file | programs | writer |" of ARCHITECTURE.md's section on the company folder.
const std::vector<ListedFile>& listedFiles() {
  static const std::vector<ListedFile> files = [] {
    std::vector<ListedFile> all;
    std::istringstream text(tltest::readFile(ARCHITECTURE_MD));
    bool inSection = false;
    for (std::string line; std::getline(text, line);) {
      if (line.rfind("## ", 0) == 0) inSection = line == "## Files in the company folder";
      if (!inSection || line.rfind("| `", 0) != 0) continue;
      std::vector<std::string> cells;
      std::istringstream row(line.substr(1));
      for (std::string cell; std::getline(row, cell, '|');) cells.push_back(trimmed(cell));
      if (cells.size() < 3) continue;
      ListedFile file;
      file.name = cells[0].substr(1, cells[0].size() - 2);
      file.pattern = namePattern(file.name);
      std::istringstream programs(cells[1]);
      for (std::string program; programs >> program;) file.programs.insert(program);
      const std::string logWriter = "-> `LogFile`";
      file.log = cells[2].size() >= logWriter.size() &&
                 cells[2].compare(cells[2].size() - logWriter.size(), logWriter.size(), logWriter) == 0;
      all.push_back(std::move(file));
    }
    return all;
  }();
  return files;
}

// Each program runs with a HOME, data, configuration and runtime folder of the test's own, so
// that the company folder holds only what these programs wrote (and the installation that the
// broker updates). The stand-in SDK fails every call at once, but the one to kConnectingCallee.
class LogForgery : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tltest::makeTempDir("forgery");
    company = root + "/Vantreo/";
    fs::create_directories(root + "/home/.config");
    fs::create_directories(root + "/run");
    fs::permissions(root + "/run", fs::perms::owner_all, fs::perm_options::replace);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "QENSIM_SCENARIO"}) {
      const char* value = std::getenv(name);
      saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    ::setenv("HOME", (root + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/home/.config").c_str(), 1);
    const std::string scenario = root + "/scenario.json";
    std::ofstream(scenario) << R"({"stepDelayMs": 10, "calls": {"default": {"outcome": "error", "error": 19}, "sip:)"
                            << kConnectingCallee << R"(": {"outcome": "connect"}}})";
    ::setenv("QENSIM_SCENARIO", scenario.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("XDG_DATA_HOME", tltest::dataHome().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", tltest::dataHome().c_str(), 1);
    for (const auto& [name, value] : saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    fs::remove_all(root);
  }

  // Checks every file that `program` left in the company folder: no forged line, no raw control,
  // listed in ARCHITECTURE.md for that program; and every log listed for it (written through
  // LogFile) holds every case. `cStringLogs` are the logs that the cases reach only as C strings
  // in this run, which end at a NUL. Returns each file's path and contents.
  std::map<std::string, std::string> expectListedFilesUnforged(const std::string& program,
                                                               const std::vector<tltest::ForgeryCase>& cases,
                                                               const std::set<std::string>& cStringLogs) const {
    SCOPED_TRACE(program);
    const std::vector<ListedFile>& listed = listedFiles();
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const ListedFile& f) { return f.log; }))
        << "ARCHITECTURE.md lists no log";
    const std::map<std::string, std::string> files = tltest::expectNoForgedLines(company);
    for (const auto& [path, content] : files) {
      const std::string name = fs::path(path).lexically_relative(company).generic_string();
      EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const ListedFile& f) {
        return f.programs.count(program) != 0 && std::regex_match(name, f.pattern);
      })) << name << " is not listed for " << program << " in ARCHITECTURE.md";
    }
    for (const ListedFile& log : listed) {
      if (!log.log || log.programs.count(program) == 0) continue;
      SCOPED_TRACE(log.name);
      std::string text;
      for (const auto& [path, content] : files) {
        if (std::regex_match(fs::path(path).lexically_relative(company).generic_string(), log.pattern)) {
          text += content;
        }
      }
      for (const tltest::ForgeryCase& c : cases) {
        if (cStringLogs.count(log.name) != 0 && hasNul(c)) continue;
        EXPECT_NE(text.find(c.mark), std::string::npos) << c.name << " reached no line";
      }
    }
    return files;
  }

  std::string root, company;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// Reads the host's frames until one holds `text`; false when the output ends first.
bool readUntil(hosttest::HostProcess& process, const std::string& text) {
  while (const std::optional<std::string> frame = process.readFrame()) {
    if (frame->find(text) != std::string::npos) return true;
  }
  return false;
}

// Fails if a host message's name, a parameter's key or value (the router's "Message received"
// line, the parameter lines), a callee or a camera's name (the client's and the engine's lines,
// and the SDK's own lines in its log) can start a line of any of the host's logs or carry a
// control raw into it.
TEST_F(LogForgery, HostStandardInputAndCall) {
  const std::vector<tltest::ForgeryCase> cases = tltest::forgeryCases();
  const std::string host = hosttest::linkHostInVersionFolder(KVTAHOSTAPP_PATH, root + "/install", "7.8.9");
  {
    hosttest::HostProcess process(host, host, root, root + "/run");
    ASSERT_TRUE(process.send(R"({"target":"host","name":"onCallbacksRegistered"})"));
    ASSERT_TRUE(readUntil(process, "\"pluginInited\""));
    for (const tltest::ForgeryCase& c : cases) {
      const std::string text = tltest::jsonLiteral(c.text);
      ASSERT_TRUE(process.send(R"({"target":"host","name":")" + text + R"("})"));
      ASSERT_TRUE(process.send(R"({"target":"avcClient","name":"addParam","params":{"key":")" + text +
                               R"(","value":")" + text + R"("}})"));
      ASSERT_TRUE(process.send(R"({"target":"avcClient","name":"startCall","params":{"address":")" + text + R"("}})"));
      ASSERT_TRUE(process.send(R"({"target":"avcClient","name":"selectCamera","params":{"camera":")" + text + R"("}})"));
      // Each case's answers are read before the next, so neither pipe fills.
      ASSERT_TRUE(process.send(R"({"target":"host","name":"ping"})"));
      ASSERT_TRUE(readUntil(process, "\"pong\""));
    }
    // The SDK tells of the connection after every line it logged before.
    ASSERT_TRUE(process.send(std::string(R"({"target":"avcClient","name":"startCall","params":{"address":")") +
                             kConnectingCallee + R"("}})"));
    ASSERT_TRUE(readUntil(process, std::string("\"status\":") + kConnectedStatus));
    process.closeInput();
    ASSERT_EQ(process.waitExit(), 0);
  }
  expectListedFilesUnforged(kHost, cases, {"QENLog-<time>.log"});
}

// Fails if page text reaches a log of the audio-video plug-in (TLLog, the kit's FBLog, the SDK's
// QENLog) able to start a line or carrying a control raw: the call object's "latestVersion" (the
// update decision's lines), its method parameters and "onload" name, the callee and camera that
// the bound call object hands the SDK, the video element's "streamID" (its window's lines and its
// mouse lines).
TEST_F(LogForgery, CallObjectPages) {
  const std::vector<tltest::ForgeryCase> cases = tltest::forgeryCases();
  XvfbServer display(640, 480, {});
  ASSERT_TRUE(display.running());
  const calltest::InstalledPlugin call = calltest::install("2.1.0", qentest::sdkFolder());
  std::string texts;
  for (const tltest::ForgeryCase& c : cases) texts += "  \"" + tltest::scriptLiteral(c.text) + "\",\n";
  const std::vector<std::string> browser = {"--plugin", call.library, "--display", std::getenv("DISPLAY"),
                                            "--seconds", "120"};
  const tltest::PageResult page = tltest::runPage("var texts = [\n" + texts + "];\nvar connecting = \"" +
                                                      kConnectingCallee + "\", connected = \"" + kConnectedStatus +
                                                      "\";\n" + R"JS(
// Done once every call object was ready, the bound one's call connected, and the loop is through.
var left = texts.length + 2;
function done() { if (--left === 0) exit(0); }
// The call object that holds the call client: each text goes to the SDK as a callee and a camera,
// then a call connects, whose status comes after every line the SDK logged before it.
var bound = embed("application/x-tellurion", {room: "r"}, {});
bound.addEventListener("onPluginReady", function () { bound.onCallbacksRegistered(); });
bound.addEventListener("ControlPluginInited", function () {
  texts.forEach(function (t) {
    bound.startCall(t);
    bound.selectCamera(t);
  });
  bound.startCall(connecting);
});
var reached = false;
bound.addEventListener("callStatus", function (status) {
  if (String(status) === connected && !reached) { reached = true; done(); }
});
texts.forEach(function (t) {
  var el = embed("application/x-tellurion",
                 {latestVersion: t, latestVersionURL: "http://127.0.0.1:9/update.vz", onload: t}, {});
  el.addEventListener("onPluginReady", function () {
    el.setUserAgent(t);
    el.selectCamera(t);
    done();
  });
  var video = embed("application/x-tellurion-video", {streamID: t, streamType: "LOCAL", onload: t},
                    {width: 16, height: 16, windowed: true});
  mouse(video, "up", 5, 5);
  mouse(video, "dblclick", 5, 5);
});
done();
)JS",
                                                  browser);
  ASSERT_EQ(page.status, 0) << page.err << page.out;
  // The kit's lines show the "onload" name, an element parameter: NPAPI hands those over as C
  // strings, and the SDK takes its callee and camera as C strings, so neither carries a NUL.
  const std::map<std::string, std::string> files =
      expectListedFilesUnforged(kCallPlugin, cases, {"FBLog-<time>.log", "QENLog-<time>.log"});
  std::string logs;
  for (const auto& [path, content] : files) logs += content;
  for (const char* line : {"MouseUp Event", "Window double clicked ", "Placing call to sip:x"}) {
    EXPECT_NE(logs.find(line), std::string::npos) << line;
  }
}

// Fails if page text reaches a log of the content-sharing plug-in (TLLog, WQF) able to start a
// line or carrying a control raw: the element's "onload" name and the screen it is asked to
// select.
TEST_F(LogForgery, ContentSharingPages) {
  const std::vector<tltest::ForgeryCase> cases = tltest::forgeryCases();
  XvfbServer display(640, 480, {});
  ASSERT_TRUE(display.running());
  std::string texts;
  for (const tltest::ForgeryCase& c : cases) texts += "  \"" + tltest::scriptLiteral(c.text) + "\",\n";
  const std::vector<std::string> browser = {"--plugin", tltest::binPath("npDXQplugin.so"), "--display",
                                            std::getenv("DISPLAY"), "--seconds", "120"};
  const tltest::PageResult page = tltest::runPage("var texts = [\n" + texts + R"JS(];
var sharing = embed("application/x-dxqplugin", {}, {});
texts.forEach(function (t) {
  sharing.selectDesktop(t);
  embed("application/x-dxqplugin", {onload: t}, {});
});
exit(0);
)JS",
                                                  browser);
  ASSERT_EQ(page.status, 0) << page.err << page.out;
  const std::map<std::string, std::string> files = expectListedFilesUnforged(kSharingPlugin, cases, {});
  std::string logs;
  for (const auto& [path, content] : files) logs += content;
  EXPECT_NE(logs.find(" screen selected for sharing"), std::string::npos);
}

// Fails if the broker's arguments (the "source =", "destination =", "zip=" lines and the lines of
// a refused command line) or the name of an archive's entry that it refuses can start a line of
// its log, carry a control raw into it, or write a line of any size.
TEST_F(LogForgery, BrokerArgumentsAndEntryNames) {
  // Neither an argument nor an entry's name can carry a NUL: each ends at its first.
  std::vector<tltest::ForgeryCase> cases = tltest::forgeryCases();
  cases.erase(std::remove_if(cases.begin(), cases.end(), hasNul), cases.end());
  const std::string running = company + "Tellurion/2.1.0/";
  const std::string next = company + "Tellurion/2.2.0/";
  const std::string archive = company + "download.vz";
  brokertest::writeFile(running + "npTellurion.so", "old plug-in");
  const tltest::UpdateKey key = tltest::makeUpdateKey(root + "/keys");
  tltest::installUpdateKey(key, running);
  for (const tltest::ForgeryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const brokertest::RunResult refused = brokertest::run(
        {BROKER_PATH, "--source=" + c.text, "--destination=" + c.text, "--zip=" + c.text, "--compatible=" + c.text});
    EXPECT_EQ(refused.exitStatus, kStatusParse) << refused.output;
    // An entry that leads outside the extraction folder is refused by name.
    brokertest::writeZip(archive, {{"../" + c.text, "forged"}});
    tltest::signArchive(key, archive, "2.2.0");
    const brokertest::RunResult update = brokertest::run(
        {BROKER_PATH, "--source=" + running, "--destination=" + next, "--zip=" + archive, "--compatible=false"});
    EXPECT_NE(update.exitStatus, 0) << update.output;
    // The archive and its signature are the test's: what is read below is what the broker wrote.
    fs::remove(archive);
    fs::remove(archive + ".sig");
  }
  // An argument of 10 KB is shown cut.
  const std::string big(10 << 10, 'y');
  EXPECT_EQ(brokertest::run({BROKER_PATH, "--source=" + big, "--destination=" + big, "--zip=" + big,
                             "--compatible=false"}).exitStatus,
            kStatusParse);
  const std::map<std::string, std::string> files = expectListedFilesUnforged(kBroker, cases, {});
  std::string logs;
  for (const auto& [path, content] : files) {
    for (const std::string_view line : tltest::unicodeLines(content)) {
      EXPECT_LE(line.size(), 4096u + 1024u) << path << ": " << line.substr(0, 200);
    }
    logs += content;
  }
  EXPECT_NE(logs.find("source =yyyy"), std::string::npos);
  EXPECT_NE(logs.find("\xE2\x80\xA6 (" + std::to_string(big.size()) + " bytes)"), std::string::npos);
}

}  // namespace
