#pragma once

// The broker tests' installation: a per-user company folder in a temporary folder with a running
// version that holds its update key, and the broker program run on it.
#include "BrokerTestSupport.h"
#include "TestEnvironment.h"
#include "UpdateKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace brokertest {

// Linux keeps the low 8 bits of an exit status: the broker's 1016..1022 arrive as 248..254.
constexpr int kStatusArchive = 1017 & 0xFF;
constexpr int kStatusParse = 1020 & 0xFF;
constexpr int kStatusEmpty = 1021 & 0xFF;
constexpr int kStatusCleanup = 1022 & 0xFF;

const char* const kUsage =
    "TellurionBrokerProcess.exe --source=\"current path of the plugin\"\n"
    "--destination=\"destination path of the plugin\"\n"
    "--zip=\"file location of the update\"\n"
    "--compatible=<bool>\"\n\n";

// Every path below `root` but the log files that the broker writes into the company folder.
inline std::vector<std::string> treeWithoutLogs(const std::string& root) {
  std::vector<std::string> paths = listTree(root);
  paths.erase(std::remove_if(paths.begin(), paths.end(),
                             [](const std::string& p) { return p.find("/TLLog-") != std::string::npos; }),
              paths.end());
  return paths;
}

// A per-user installation in a temporary folder: <root>/Vantreo/Tellurion/2.1.0 is running, and
// <root>/Vantreo is the broker's company folder.
class BrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tltest::makeTempDir("broker");
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    company = root + "/Vantreo";
    running = company + "/Tellurion/2.1.0/";
    next = company + "/Tellurion/2.2.0/";
    archive = company + "/download.vz";
    writeFile(running + "npTellurion.so", "old plug-in");
    writeFile(running + "lib/libQENSdk.so", "old sdk");
    key = tltest::makeUpdateKey(root + "/keys");
    tltest::installUpdateKey(key, running);
  }
  void TearDown() override {
    ::setenv("XDG_DATA_HOME", tltest::dataHome().c_str(), 1);
    std::filesystem::remove_all(root);
  }

  // Runs an update of the archive as it lies, signed with the running version's key unless
  // `sign` is false.
  RunResult update(bool compatible = false, bool sign = true) {
    useCompany();
    if (sign && std::filesystem::exists(archive)) tltest::signArchive(key, archive, std::filesystem::path(next).parent_path().filename().string());
    return run({BROKER_PATH, "--source=" + running, "--destination=" + next, "--zip=" + archive,
                std::string("--compatible=") + (compatible ? "true" : "false")});
  }
  RunResult cleanup(const std::string& source) {
    useCompany();
    return run({BROKER_PATH, "--source=" + source, "--cleanup=true"});
  }

  // The broker finds its company folder through XDG_DATA_HOME, as the test may move it.
  void useCompany() { ::setenv("XDG_DATA_HOME", std::filesystem::path(company).parent_path().c_str(), 1); }

  std::string root, company, running, next, archive;
  tltest::UpdateKey key;
};

}  // namespace brokertest
