#pragma once

#include <string>
#include <vector>

// Helpers of the update tests. Before main, HOME and XDG_CONFIG_HOME point at a temporary
// folder (beside the test's XDG_DATA_HOME), so no registration ever reaches the real user's
// browser folders.
namespace updatetest {

const std::string& homeFolder();    // $HOME of the test process
const std::string& configFolder();  // $XDG_CONFIG_HOME of the test process

struct RunResult {
  int exitStatus = -1;  // -1 when the program did not exit normally
  std::string errors;   // its standard error
};
// Runs argv (argv[0] a path or a program in PATH) in `workingFolder` when given.
RunResult run(const std::vector<std::string>& argv, const std::string& workingFolder = {});

void writeFile(const std::string& path, const std::string& content);
void makeExecutable(const std::string& path);

}  // namespace updatetest
