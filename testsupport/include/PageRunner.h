#pragma once

#include <chrono>
#include <string>
#include <vector>

// Runs a page script in the real tl_plugin_browser program, as a developer would from the
// command line, and collects what it printed.
namespace tltest {

// How long the test browser may run past its page's time limit before a test stops it: the limit
// is looked at between tasks, so a script that runs long in one goes on, and the teardown follows;
// both slow under a sanitizer on a loaded machine.
constexpr std::chrono::seconds kBrowserOverrun{120};

struct PageResult {
  int status = -1;   // exit status; -1 when the browser did not exit normally
  std::string out;   // the page's console
  std::string err;   // the browser's own messages
};

// `args` go before the page; the browser gets a 30 s limit unless `args` names one.
PageResult runPage(const std::string& script, const std::vector<std::string>& args);

// The path of a program or library in the build's bin/ or tests/ folder.
std::string binPath(const std::string& name);
std::string testsPath(const std::string& name);

}  // namespace tltest
