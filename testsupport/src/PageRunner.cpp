/*
 * Runs a page script in the tl_plugin_browser program and gives back its status, standard output
 * and standard error. The script and both output files live in a fresh temporary folder.
 */
#include "PageRunner.h"

#include "ChildProcess.h"
#include "ChildStop.h"
#include "TestEnvironment.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace tltest {

std::string binPath(const std::string& name) { return std::string(TL_BIN_DIR) + "/" + name; }
std::string testsPath(const std::string& name) { return std::string(TL_TESTS_DIR) + "/" + name; }

PageResult runPage(const std::string& script, const std::vector<std::string>& args) {
  dataHome();  // the plug-ins' logs go to the test's private folder
  std::string dir = makeTempDir("page");
  std::string page = dir + "/page.js";
  std::ofstream(page) << script;
  std::vector<std::string> argv{binPath("tl_plugin_browser")};
  double seconds = 30;
  bool hasLimit = false;
  // The last "--seconds" with a value sets the wait. A trailing "--seconds" with no value is
  // skipped here but still passed on.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--seconds") continue;
    hasLimit = true;
    seconds = std::strtod(args[i + 1].c_str(), nullptr);
  }
  // The default goes before the caller's arguments, and it is added only when the caller gave no
  // limit.
  if (!hasLimit) argv.insert(argv.end(), {"--seconds", "30"});
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(page);
  using tl::platform::ChildProcess;
  ChildProcess::Options options;
  options.argv = std::move(argv);
  options.input = ChildProcess::Stream::null();
  options.output = ChildProcess::Stream::file(dir + "/out.txt");
  options.error = ChildProcess::Stream::file(dir + "/err.txt");
  PageResult result;
  int rc = 0;
  std::optional<ChildProcess> browser = ChildProcess::start(options, rc);
  // A browser that fails to start leaves the result at its defaults.
  if (!browser) return result;
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
  // The browser is allowed its own limit plus kBrowserOverrun before stopChild ends it.
  const ChildProcess::Outcome outcome = stopChild(*browser, "tl_plugin_browser", limit + kBrowserOverrun);
  // The status is filled in only on a normal exit, so a killed or signalled browser leaves it at
  // its default.
  if (outcome.kind == ChildProcess::Outcome::Kind::Exited) result.status = outcome.exitCode;
  result.out = readFile(dir + "/out.txt");
  result.err = readFile(dir + "/err.txt");
  return result;
}

}  // namespace tltest
