#include "PageRunner.h"

#include "TestEnvironment.h"
#include "ChildProcess.h"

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
  bool hasLimit = false;
  for (const auto& a : args) hasLimit = hasLimit || a == "--seconds";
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
  if (!browser) return result;
  const ChildProcess::Outcome outcome = browser->wait();
  if (outcome.kind == ChildProcess::Outcome::Kind::Exited) result.status = outcome.exitCode;
  result.out = readFile(dir + "/out.txt");
  result.err = readFile(dir + "/err.txt");
  return result;
}

}  // namespace tltest
