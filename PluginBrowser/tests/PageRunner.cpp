/*
 * Runs the browser binary on a script in a child process and collects what it leaves behind. The
 * script is written as page.js into a fresh temporary folder; the child's stdin reads /dev/null
 * and its stdout and stderr go to out.txt and err.txt there, which are read back once it exits.
 */
#include "PageRunner.h"

#include "TestEnvironment.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

extern char** environ;

namespace tltest {

std::string binPath(const std::string& name) { return std::string(TL_BIN_DIR) + "/" + name; }
std::string testsPath(const std::string& name) { return std::string(TL_TESTS_DIR) + "/" + name; }

PageResult runPage(const std::string& script, const std::vector<std::string>& args) {
  dataHome();  // the plug-ins' logs go to the test's private folder
  std::string dir = makeTempDir("page");
  std::string page = dir + "/page.js";
  std::ofstream(page) << script;
  std::vector<std::string> argv{binPath("tl_plugin_browser")};
  bool hasLimit = false;
  // A caller's own --seconds wins; otherwise each run is capped at 30 seconds.
  for (const auto& a : args) hasLimit = hasLimit || a == "--seconds";
  if (!hasLimit) argv.insert(argv.end(), {"--seconds", "30"});
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(page);
  std::vector<char*> raw;
  // The pointers point into argv's strings, so argv must outlive the spawn.
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (dir + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  PageResult result;
  int rc = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A failed spawn returns the PageResult untouched, with no output read.
  if (rc != 0) return result;
  int status = 0;
  // Waits again when a signal interrupts waitpid.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal leaves result.status at its default.
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.out = readFile(dir + "/out.txt");
  result.err = readFile(dir + "/err.txt");
  return result;
}

}  // namespace tltest
