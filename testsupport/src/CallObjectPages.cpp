/*
 * Helpers for the call-object page tests. install lays out a plug-in version folder under a fresh
 * temporary root. runInProcess writes a page script behind a shared JavaScript prelude and runs it
 * in the in-process browser, capturing what it prints. tlLogs, eventLines and hasLine then pick
 * results out of the logs and the captured text.
 */
#include "CallObjectPages.h"

#include "PluginBrowser.h"
#include "TestEnvironment.h"

#include <boost/filesystem.hpp>

#include <fstream>
#include <set>
#include <sstream>

namespace calltest {

namespace fs = boost::filesystem;

// Helpers every page script can call. listen prints each event as an optional prefix, "event
// <name> " and its arguments as JSON. check prints a value, or "throws" and the message of what it
// threw.
const char* const kPrelude = R"JS(
function log(text) { console.log(text); }
function listen(el, names, prefix) {
  names.forEach(function (name) {
    el.addEventListener(name, function () {
      console.log((prefix || "") + "event " + name + " " + JSON.stringify(Array.prototype.slice.call(arguments)));
    });
  });
}
function check(name, fn) {
  try { console.log(name + ": " + fn()); } catch (e) { console.log(name + ": throws " + e.message); }
}
)JS";

// The plug-in library is copied while the SDK and res are linked; with an empty sdkFolder the lib
// folder stays empty.
InstalledPlugin install(const std::string& version, const std::string& sdkFolder) {
  const fs::path root = tltest::makeTempDir("install");
  const fs::path folder = root / "Tellurion" / version;
  fs::create_directories(folder / "lib");
  fs::copy_file(fs::path(TL_BIN_DIR) / "npTellurion.so", folder / "npTellurion.so");
  if (!sdkFolder.empty()) {
    fs::create_symlink(fs::path(sdkFolder) / "libQENSdk.so", folder / "lib" / "libQENSdk.so");
  }
  fs::create_directory_symlink(fs::path(TL_BIN_DIR) / "res", folder / "res");
  return InstalledPlugin{folder.string(), (folder / "npTellurion.so").string()};
}

PageRun runInProcess(const InstalledPlugin& plugin, const std::string& script,
                     const std::string& url,
                     const std::vector<std::pair<std::string, std::string>>& proxies,
                     const std::string& display) {
  // Each run gets its own temporary folder, so two runs never share a page file.
  const std::string page = tltest::makeTempDir("page") + "/page.js";
  std::ofstream(page) << kPrelude << script;
  tlbrowser::Options options;
  options.pluginFiles = {plugin.library};
  options.url = url;
  options.seconds = 60;
  options.proxies = proxies;
  options.display = display;
  std::ostringstream out, err;
  PageRun run;
  run.status = tlbrowser::runPage(options, page, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// The set holds full paths, so the logs join in name order; only names starting with "TLLog-"
// count.
std::string tlLogs(const std::string& companyFolder) {
  std::set<std::string> names;
  for (fs::directory_iterator it(companyFolder), end; it != end; ++it) {
    const std::string name = it->path().filename().string();
    if (name.rfind("TLLog-", 0) == 0) names.insert(it->path().string());
  }
  std::string all;
  for (const std::string& name : names) all += tltest::readLog(name);
  return all;
}

// Only unprefixed listen lines start with "event ", so events printed with a prefix are left out.
std::vector<std::string> eventLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("event ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// The leading "\n" lets the first line match, and only whole lines match. The last line counts
// only when a '\n' follows it: hasLine("a\nb", "b") is false, hasLine("a\nb\n", "b") is true.
bool hasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

}  // namespace calltest
