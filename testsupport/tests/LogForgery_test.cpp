// Outside text in every program's log files, tried as an attacker would: each character that a
// log line must not carry raw, followed by the heads of a TLLog, an FBLog and a WQF line, given to
// the host on its standard input, to both plug-ins from a page (call object, video element,
// content sharing) and to the broker as its arguments and an archive's entry names; then every
// file of the company folder is read as a reader that splits on every Unicode line boundary.
#include "BrokerTestSupport.h"
#include "CallObjectPages.h"
#include "HostProcess.h"
#include "LogLines.h"
#include "PageRunner.h"
#include "TestEnvironment.h"
#include "UpdateKeys.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The broker's exit status for a command line it refuses (1020), as Linux keeps its low 8 bits.
constexpr int kStatusParse = 1020 & 0xFF;

bool hasNul(const tltest::ForgeryCase& c) { return c.text.find('\0') != std::string::npos; }

// Each program runs with a HOME, data, configuration and runtime folder of the test's own, so
// that the company folder holds only what these programs wrote (and the installation that the
// broker updates).
class LogForgery : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tltest::makeTempDir("forgery");
    company = root + "/Vantreo/";
    fs::create_directories(root + "/home/.config");
    fs::create_directories(root + "/run");
    fs::permissions(root + "/run", fs::perms::owner_all, fs::perm_options::replace);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* value = std::getenv(name);
      saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    ::setenv("HOME", (root + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/home/.config").c_str(), 1);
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

  // Fails for each case whose mark is in no file whose name starts with `log` ("TLLog-",
  // "FBLog-", "WQF-"): the case never reached that log.
  static void expectEveryCaseIn(const std::map<std::string, std::string>& files, const std::string& log,
                                const std::vector<tltest::ForgeryCase>& cases) {
    SCOPED_TRACE(log);
    std::string text;
    for (const auto& [path, content] : files) {
      if (fs::path(path).filename().string().rfind(log, 0) == 0) text += content;
    }
    for (const tltest::ForgeryCase& c : cases) {
      EXPECT_NE(text.find(c.mark), std::string::npos) << c.name << " reached no line";
    }
  }

  std::string root, company;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// Fails if a host message's name or a parameter's key or value (the router's "Message received"
// line, the parameter lines) can start a line of the host's log or carry a control raw into it.
TEST_F(LogForgery, HostStandardInput) {
  const std::vector<tltest::ForgeryCase> cases = tltest::forgeryCases();
  const std::string host = hosttest::linkHostInVersionFolder(KVTAHOSTAPP_PATH, root + "/install", "7.8.9");
  {
    hosttest::HostProcess process(host, host, root, root + "/run");
    for (const tltest::ForgeryCase& c : cases) {
      const std::string text = tltest::jsonLiteral(c.text);
      ASSERT_TRUE(process.send(R"({"target":"host","name":")" + text + R"("})"));
      ASSERT_TRUE(process.send(R"({"target":"avcClient","name":"addParam","params":{"key":")" + text +
                               R"(","value":")" + text + R"("}})"));
    }
    ASSERT_TRUE(process.send(R"({"target":"host","name":"ping"})"));
    bool answered = false;
    while (const std::optional<std::string> frame = process.readFrame()) {
      if ((answered = frame->find("\"pong\"") != std::string::npos)) break;
    }
    ASSERT_TRUE(answered);
    process.closeInput();
    ASSERT_EQ(process.waitExit(), 0);
  }
  expectEveryCaseIn(tltest::expectNoForgedLines(company), "TLLog-", cases);
}

// Fails if page text reaches a plug-in's log (TLLog, the kit's FBLog, the content-sharing WQF)
// able to start a line or carrying a control raw: the call object's "latestVersion" (the update
// decision's lines), its method parameters and "onload" name, the video element's "streamID"
// (its window's lines and its mouse lines), the content-sharing element's "onload" name and the
// screen it is asked to select.
TEST_F(LogForgery, PluginPages) {
  const std::vector<tltest::ForgeryCase> cases = tltest::forgeryCases();
  XvfbServer display(640, 480, {});
  ASSERT_TRUE(display.running());
  const calltest::InstalledPlugin call = calltest::install("2.1.0", "");
  std::string texts;
  for (const tltest::ForgeryCase& c : cases) texts += "  \"" + tltest::scriptLiteral(c.text) + "\",\n";
  const std::vector<std::string> browser = {"--plugin", call.library, "--plugin", tltest::binPath("npDXQplugin.so"),
                                            "--display", std::getenv("DISPLAY"), "--seconds", "120"};
  const tltest::PageResult page = tltest::runPage("var texts = [\n" + texts + R"JS(];
// Done once every call object was ready and the loop is through.
var left = texts.length + 1;
function done() { if (--left === 0) exit(0); }
var sharing = embed("application/x-dxqplugin", {}, {});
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
  sharing.selectDesktop(t);
  embed("application/x-dxqplugin", {onload: t}, {});
});
done();
)JS",
                                                  browser);
  ASSERT_EQ(page.status, 0) << page.err << page.out;
  const std::map<std::string, std::string> files = tltest::expectNoForgedLines(company);
  expectEveryCaseIn(files, "TLLog-", cases);
  expectEveryCaseIn(files, "WQF-", cases);
  // The kit's lines show the "onload" name, an element parameter: NPAPI hands those over as C
  // strings, so none carries a NUL.
  std::vector<tltest::ForgeryCase> withoutNul = cases;
  withoutNul.erase(std::remove_if(withoutNul.begin(), withoutNul.end(), hasNul), withoutNul.end());
  expectEveryCaseIn(files, "FBLog-", withoutNul);
  std::string logs;
  for (const auto& [path, content] : files) logs += content;
  for (const char* line : {"MouseUp Event", "Window double clicked ", " screen selected for sharing"}) {
    EXPECT_NE(logs.find(line), std::string::npos) << line;
  }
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
  const std::map<std::string, std::string> files = tltest::expectNoForgedLines(company);
  expectEveryCaseIn(files, "TLLog-", cases);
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
