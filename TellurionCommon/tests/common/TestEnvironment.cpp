/*
 * Gives the test process a private XDG data and runtime folder in a fresh temporary directory, set
 * once before main, and runs other programs as child processes with one output stream captured.
 * makeTempDir makes every folder used here. runProgram writes the child's captured stream to a
 * file in its own temporary folder, reads it back with readFile and then deletes the folder.
 */
#include "TestEnvironment.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <filesystem>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tltest {

std::string makeTempDir(const std::string& tag) {
  std::string pattern = "/tmp/tl-" + tag + "-XXXXXX";
  // mkdtemp replaces the six X's in place, so the changed pattern is the created folder's path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

const std::string& dataHome() {
  // The function-local static creates the folder and sets the variables once, on the first call
  // only.
  static const std::string home = [] {
    std::string dir = makeTempDir("xdg");
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    return dir;
  }();
  return home;
}

std::string companyFolder() { return dataHome() + "/Vantreo/"; }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened gives an empty string.
  text << in.rdbuf();
  return text.str();
}

ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& workingFolder,
                         int capturedFd) {
  ProgramResult result;
  const std::string captureDir = makeTempDir("run");
  const std::string capturePath = captureDir + "/captured.txt";
  std::vector<char*> args;
  // posix_spawnp takes non-const pointers, and the strings outlive the call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The other stream is discarded: capturing 1 sends 2 to /dev/null, and any other value sends 1
  // there.
  const int otherFd = capturedFd == 1 ? 2 : 1;
  posix_spawn_file_actions_addopen(&actions, otherFd, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, capturedFd, capturePath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err == 0) {
    int status = 0;
    // Waits again when a signal interrupts waitpid.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal leaves exitStatus unchanged.
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    result.captured = readFile(capturePath);
  } else {
    // The spawn error number goes into captured, so a failing test's output shows it.
    result.captured = "cannot start " + argv[0] + ": error " + std::to_string(err);
  }
  std::error_code ignored;
  std::filesystem::remove_all(captureDir, ignored);
  return result;
}

namespace {
// Runs before main, so the variables are set before anything logs.
const bool kInitialised = (dataHome(), true);
}  // namespace

}  // namespace tltest
