/*
 * Points HOME and XDG_CONFIG_HOME at a temporary folder before main, then offers helpers that run
 * a program and collect its exit status and standard error, write files and mark them executable.
 * Each folder is made once and kept for the whole process.
 */
#include "UpdateTestSupport.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;

namespace updatetest {

const std::string& homeFolder() {
  // Made and exported on the first call only; later calls return the same string.
  static const std::string home = [] {
    std::string dir = tltest::makeTempDir("home");
    ::setenv("HOME", dir.c_str(), 1);
    return dir;
  }();
  return home;
}

const std::string& configFolder() {
  static const std::string config = [] {
    // Calling homeFolder() first makes sure HOME is set before the config folder is made inside
    // it.
    std::string dir = homeFolder() + "/config";
    fs::create_directories(dir);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    return dir;
  }();
  return config;
}

namespace {
// Initialising this constant runs configFolder(), and so homeFolder(), before main.
const bool kInitialised = (configFolder(), true);
}  // namespace

RunResult run(const std::vector<std::string>& argv, const std::string& workingFolder) {
  tltest::ProgramResult ran = tltest::runProgram(argv, workingFolder, 2);
  // rfind at position 0 tests for the prefix, so a program that could not start fails the test
  // instead of only reporting -1.
  if (ran.exitStatus == -1 && ran.captured.rfind("cannot start ", 0) == 0) ADD_FAILURE() << ran.captured;
  RunResult result;
  result.exitStatus = ran.exitStatus;
  result.errors = std::move(ran.captured);
  return result;
}

void writeFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

void makeExecutable(const std::string& path) {
  // Mode 0755: the owner may do anything, and others may read and run the file.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace updatetest
