// The two registration stand-ins, run as real programs against a temporary HOME.
#include "TestEnvironment.h"
#include "UpdateTestSupport.h"

#include <gtest/gtest.h>

#include <json/reader.h>
#include <json/value.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using updatetest::run;
using updatetest::writeFile;

namespace {

const std::string kKey = "HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts\\com.vantreo.tellurion.hostapp";

class RegistrationToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install = tltest::makeTempDir("install");
    fs::remove_all(updatetest::homeFolder() + "/.mozilla");
    fs::remove_all(updatetest::configFolder() + "/chromium");
    fs::remove_all(updatetest::configFolder() + "/google-chrome");
  }
  void TearDown() override { fs::remove_all(install); }

  std::string pluginLink(const std::string& name) const {
    return updatetest::homeFolder() + "/.mozilla/plugins/" + name;
  }
  Json::Value readManifest(const std::string& browser) const {
    std::ifstream in(updatetest::configFolder() + "/" + browser +
                     "/NativeMessagingHosts/com.vantreo.tellurion.hostapp.json");
    Json::Value value;
    Json::CharReaderBuilder reader;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(reader, in, &value, &errors)) << browser << ": " << errors;
    return value;
  }

  std::string install;
};

// Fails if registering does not point the browser's plug-in link at the newest library, or if
// unregistering an older version pulls the link of the version registered after it.
TEST_F(RegistrationToolsTest, PluginLinkFollowsTheLastRegisteredVersion) {
  const std::string oldLib = install + "/2.1.0/npTellurion.so";
  const std::string newLib = install + "/2.2.0/npTellurion.so";
  writeFile(oldLib, "old");
  writeFile(newLib, "new");

  ASSERT_EQ(run({REGISTER_PLUGIN_PATH, "/s", oldLib}).exitStatus, 0);
  EXPECT_EQ(fs::read_symlink(pluginLink("npTellurion.so")), oldLib);
  ASSERT_EQ(run({REGISTER_PLUGIN_PATH, "/s", newLib}).exitStatus, 0);
  EXPECT_EQ(fs::read_symlink(pluginLink("npTellurion.so")), newLib);

  EXPECT_EQ(run({REGISTER_PLUGIN_PATH, "/u", "/s", oldLib}).exitStatus, 0);
  EXPECT_EQ(fs::read_symlink(pluginLink("npTellurion.so")), newLib);
  EXPECT_EQ(run({REGISTER_PLUGIN_PATH, "/u", "/s", newLib}).exitStatus, 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(pluginLink("npTellurion.so"))));
}

// Fails if a registration that cannot be done honestly reports success, or if it replaces a
// file of the user's own.
TEST_F(RegistrationToolsTest, PluginRegistrationRefusals) {
  writeFile(install + "/lib/npTellurion.so", "library");
  writeFile(pluginLink("npOther.so"), "the user's own file");
  writeFile(install + "/lib/npOther.so", "library");
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"no library", {"/s"}},
      {"relative path", {"/s", "lib/npTellurion.so"}},
      {"missing library", {"/s", install + "/lib/npMissing.so"}},
      {"two libraries", {"/s", install + "/lib/npTellurion.so", install + "/lib/npOther.so"}},
      {"user's own file in the way", {"/s", install + "/lib/npOther.so"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{REGISTER_PLUGIN_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    updatetest::RunResult r = run(argv, install);
    EXPECT_NE(r.exitStatus, 0);
    EXPECT_NE(r.errors, "");
  }
  EXPECT_EQ(tltest::readFile(pluginLink("npOther.so")), "the user's own file");
  EXPECT_FALSE(fs::exists(fs::symlink_status(pluginLink("npTellurion.so"))));
}

// Fails if the installed manifest keeps a relative host path (Linux browsers refuse it), names
// another host, or is missing for one of the two browsers.
TEST_F(RegistrationToolsTest, HostManifestIsInstalledForBothBrowsersWithAnAbsolutePath) {
  const std::string manifest = install + "/2.2.0/chromeNativeMessaging/com.vantreo.tellurion.hostapp-win.json";
  writeFile(manifest, R"({"name": "com.vantreo.tellurion.hostapp", "description": "Tellurion host",
                          "path": "../KVTAHostApp", "type": "stdio",
                          "allowed_origins": ["chrome-extension://abcdefghijklmnopabcdefghijklmnop/"]})");

  updatetest::RunResult r =
      run({REGISTER_HOST_PATH, "ADD", kKey, "/ve", "/t", "REG_SZ", "/d", manifest, "/f"});

  ASSERT_EQ(r.exitStatus, 0) << r.errors;
  for (const char* browser : {"chromium", "google-chrome"}) {
    SCOPED_TRACE(browser);
    Json::Value installed = readManifest(browser);
    EXPECT_EQ(installed["name"].asString(), "com.vantreo.tellurion.hostapp");
    EXPECT_EQ(installed["path"].asString(), install + "/2.2.0/KVTAHostApp");
    EXPECT_EQ(installed["type"].asString(), "stdio");
    EXPECT_EQ(installed["allowed_origins"][0].asString(),
              "chrome-extension://abcdefghijklmnopabcdefghijklmnop/");
  }
}

// Fails if a malformed registration writes a manifest anyway, reports success, or ends in a
// crash (an uncaught exception) instead of the tool's own message.
TEST_F(RegistrationToolsTest, HostRegistrationRefusals) {
  const std::string manifest = install + "/m.json";
  const std::string otherName = install + "/other.json";
  const std::string notJson = install + "/bad.json";
  writeFile(manifest, R"({"path": "/opt/host", "type": "stdio"})");
  writeFile(otherName, R"({"name": "com.example.other", "path": "/opt/host"})");
  writeFile(notJson, "not json");
  const std::string nameNotText = install + "/name-object.json";
  writeFile(nameNotText, R"({"name": {"host": "com.vantreo.tellurion.hostapp"}, "path": "/opt/host"})");
  // Deeper than the JSON reader's nesting limit, which it reports by throwing.
  const std::string tooDeep = install + "/deep.json";
  writeFile(tooDeep, R"({"path": "/opt/host", "x": )" + std::string(5000, '[') + std::string(5000, ']') + "}");
  const std::string prefix = "HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts\\";
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"not ADD", {"DELETE", kKey, "/f"}},
      {"other key", {"ADD", "HKCU\\Software\\Other\\x", "/ve", "/t", "REG_SZ", "/d", manifest, "/f"}},
      {"host name with a path", {"ADD", prefix + "../../evil", "/ve", "/t", "REG_SZ", "/d", manifest, "/f"}},
      {"upper-case host name", {"ADD", prefix + "Com.Vantreo", "/ve", "/t", "REG_SZ", "/d", manifest, "/f"}},
      {"no manifest", {"ADD", kKey, "/ve", "/t", "REG_SZ", "/f"}},
      {"other value type", {"ADD", kKey, "/ve", "/t", "REG_DWORD", "/d", manifest, "/f"}},
      {"missing manifest", {"ADD", kKey, "/ve", "/t", "REG_SZ", "/d", install + "/none.json", "/f"}},
      {"not a manifest", {"ADD", kKey, "/ve", "/t", "REG_SZ", "/d", notJson, "/f"}},
      {"manifest of another host", {"ADD", kKey, "/ve", "/t", "REG_SZ", "/d", otherName, "/f"}},
      {"host name that is not a text", {"ADD", kKey, "/ve", "/t", "REG_SZ", "/d", nameNotText, "/f"}},
      {"manifest nested too deep", {"ADD", kKey, "/ve", "/t", "REG_SZ", "/d", tooDeep, "/f"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{REGISTER_HOST_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    updatetest::RunResult r = run(argv);
    // A refusal is an orderly exit with status 1, never a crash.
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.errors.rfind("tl_register_host: ", 0), 0u) << r.errors;
  }
  EXPECT_FALSE(fs::exists(updatetest::configFolder() + "/chromium"));
  EXPECT_FALSE(fs::exists(updatetest::homeFolder() + "/evil.json"));
}

}  // namespace
