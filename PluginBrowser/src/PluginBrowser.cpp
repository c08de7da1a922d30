/*
 * Turns the command line into Options and one page script path, then runs that page in a Browser
 * built from the options. parseCommandLine stops at the first bad argument and leaves the reason
 * in `error`; options parsed before it stay set.
 */
#include "PluginBrowser.h"

#include "Browser.h"

#include <cstdlib>

namespace tlbrowser {

bool parseCommandLine(const std::vector<std::string>& args, Options* options,
                      std::string* pagePath, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Copies the argument after the option into `out` and moves `i` past it, so the loop resumes
    // after the value; fails when the option is the last argument.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        *error = arg + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    std::string text;
    if (arg == "--plugins") {
      if (!value(&text)) return false;
      options->pluginDirs.push_back(text);
    } else if (arg == "--plugin") {
      if (!value(&text)) return false;
      options->pluginFiles.push_back(text);
    } else if (arg == "--url") {
      if (!value(&options->url)) return false;
    } else if (arg == "--display") {
      if (!value(&options->display)) return false;
    } else if (arg == "--ca-file") {
      if (!value(&options->caFile)) return false;
    } else if (arg == "--glibc-heap") {
      options->glibcHeap = true;
    } else if (arg == "--user-agent") {
      if (!value(&options->userAgent)) return false;
    } else if (arg == "--seconds" || arg == "--stall-seconds") {
      if (!value(&text)) return false;
      char* end = nullptr;
      // One parse serves both options by binding a reference to the field this option names.
      double& seconds = arg == "--seconds" ? options->seconds : options->stallSeconds;
      seconds = std::strtod(text.c_str(), &end);
      // Refuses empty text, trailing characters and numbers not above zero: "2.5" passes, "2s"
      // stops at 's' and fails, "0" fails.
      if (end == text.c_str() || *end != '\0' || seconds <= 0) {
        *error = arg + " needs a positive number";
        return false;
      }
    } else if (arg == "--proxy") {
      if (!value(&text)) return false;
      size_t eq = text.find('=');
      // The pattern must not be empty but the answer may be: "a=" gives ("a", ""), while "=b" is
      // refused.
      if (eq == std::string::npos || eq == 0) {
        *error = "--proxy needs URLPATTERN=ANSWER";
        return false;
      }
      options->proxies.emplace_back(text.substr(0, eq), text.substr(eq + 1));
    } else if (arg.rfind("--", 0) == 0) {
      *error = "unknown option " + arg;
      // Any other argument starting with "--" is refused; the first plain argument is the page
      // path and a second one is an error.
      return false;
    } else if (pagePath->empty()) {
      *pagePath = arg;
    } else {
      *error = "more than one page given";
      return false;
    }
  }
  // Checked after the loop because the page path may come before or after any option.
  if (pagePath->empty()) {
    *error = "no page script given";
    return false;
  }
  return true;
}

int runPage(const Options& options, const std::string& pagePath, std::ostream& out,
            std::ostream& err) {
  Browser browser(options, out, err);
  // The browser lives only for this call, and its run result is the exit code.
  return browser.run(pagePath);
}

}  // namespace tlbrowser
