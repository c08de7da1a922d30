#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

// tl_plugin_browser: a small browser without HTML that loads NPAPI plug-in libraries as a
// browser does and runs one page script (JavaScript, duktape) against them.
//
//   tl_plugin_browser [--plugins DIR | --plugin FILE]... [--url URL] [--display :N]
//                     [--seconds S] [--proxy URLPATTERN=ANSWER]... [--user-agent TEXT]
//                     [--ca-file PEM] [--glibc-heap] [--stall-seconds S] page.js
//
// The page gets window.location.href (--url), console.log (to standard output), readLine() (the
// next line of standard input, null at its end; the browser does nothing else meanwhile),
// setTimeout/clearTimeout, load(mime) (the library's NP_Initialize without an element),
// embed(mime, params, {width, height, windowed}), remove(element),
// mouse(element, "down"|"up"|"dblclick", x, y), reattach(element) and exit(code).
namespace tlbrowser {

struct Options {
  std::vector<std::string> pluginDirs;   // every *.so in them that announces MIME types
  std::vector<std::string> pluginFiles;
  std::string url = "about:blank";
  std::string display;                   // X display for windowed elements; none: no windows
  double seconds = 30;                   // run limit
  // URL glob pattern (fnmatch) -> PAC-style answer; the first match wins, else "DIRECT".
  std::vector<std::pair<std::string, std::string>> proxies;
  std::string userAgent = "Mozilla/5.0 (X11; Linux x86_64) tl_plugin_browser/1.0";
  // Certificates that https:// streams trust in place of the system's (a test server's own);
  // empty: the system's. The server is verified either way.
  std::string caFile;
  // --glibc-heap: leave glibc's allocator at its defaults instead of keeping large freed blocks
  // in the heap as browsers do (to measure what that keeping is worth).
  bool glibcHeap = false;
  // An http(s):// stream that receives nothing for this long (while the plug-in takes what
  // arrives) fails, as a stalled transfer does in a browser.
  double stallSeconds = 30;
};

// Exit statuses besides the script's own exit(code).
constexpr int kExitUsage = 64;          // bad command line
constexpr int kExitScriptError = 65;    // the page threw, or a file could not be loaded
constexpr int kExitObjectCheck = 66;    // an NPObject was leaked or released too often
constexpr int kExitTimeLimit = 67;      // --seconds passed before the page called exit()

// Parses the command line (without argv[0]); false with a message in `error` when it is wrong.
bool parseCommandLine(const std::vector<std::string>& args, Options* options,
                      std::string* pagePath, std::string* error);

// Runs the page until it calls exit() or the time limit; returns the exit status. Console
// output goes to `out`, errors to `err`. One run at a time per process.
int runPage(const Options& options, const std::string& pagePath, std::ostream& out,
            std::ostream& err);

// One record of a plug-in's MIME description ("type:ext,ext:Description;...").
struct MimeType {
  std::string type;
  std::vector<std::string> extensions;
  std::string description;
};
// Parsed the way Gecko does: first ':', next ':', then ';'; records without a type are skipped.
std::vector<MimeType> parseMimeDescription(const std::string& text);

}  // namespace tlbrowser
