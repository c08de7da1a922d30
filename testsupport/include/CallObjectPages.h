#pragma once

#include <string>
#include <vector>

// Helpers of the call-object page tests: an installed plug-in version folder and a page run in
// the real test browser inside the test process (so the stand-in SDK's call log can be read).
namespace calltest {

// "<root>/Tellurion/<version>/npTellurion.so", a copy of the built plug-in, with "lib/" holding
// the stand-in SDK (a link to the built one, so the test process shares its call log) and "res/".
struct InstalledPlugin {
  std::string versionFolder;
  std::string library;
};
InstalledPlugin install(const std::string& version, const std::string& sdkFolder);

// The helpers that runInProcess puts before each page (log, listen, check below).
extern const char* const kPrelude;

struct PageRun {
  int status = -1;
  std::string out;  // the page's console
  std::string err;
};
// Runs `script` after a prelude that embeds nothing but defines:
//   log(text)                     console.log
//   listen(el, [names], prefix)   logs "<prefix>event <name> <JSON of the arguments>" per event
//   check(name, fn)               logs "name: result" or "name: throws <message>"
PageRun runInProcess(const InstalledPlugin& plugin, const std::string& script,
                     const std::string& url = "http://conference.example/room?room=7",
                     const std::vector<std::pair<std::string, std::string>>& proxies = {},
                     const std::string& display = "");

// Every "TLLog-" file of the company folder, in name order, joined.
std::string tlLogs(const std::string& companyFolder);
// Lines of `text` that start with "event " (in order).
std::vector<std::string> eventLines(const std::string& text);
bool hasLine(const std::string& text, const std::string& line);

}  // namespace calltest
