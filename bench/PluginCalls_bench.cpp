// Page -> plug-in method calls and worker-thread events -> page handler deliveries per second,
// through the real test browser, on one core. The calls go to the call object (npTellurion.so,
// its call client bound by "onCallbacksRegistered" over the stand-in SDK) with one text argument:
// the goal's `getQueryParam` looks the key up among the page's parameters and writes its
// "[[js-->plugin: ...]]" line; `setUsername` (reported) also hands the name to the client, which
// logs it and has the SDK register the client again with its whole configuration. The events
// come from the kit's test plug-in's worker thread. Each
// project figure is paired with an anchor run in the same page engine (a plain JavaScript
// function call, a setTimeout(0) hop); pairs alternate which side runs first, after an
// unrecorded pair. The goals are absolute rates.
#include "BenchCpus.h"
#include "BenchPairs.h"
#include "PageRunner.h"
#include "TestEnvironment.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kPairs = 7;
constexpr int kCalls = 50000;
constexpr int kEvents = 200000;

// The call object, once its client is bound, then one of its methods in a loop.
const char* const kCallsPage = R"JS(
var el = embed("application/x-tellurion", {room: "r"}, {});
el.addEventListener("onPluginReady", function () { el.onCallbacksRegistered(); });
el.addEventListener("ControlPluginInited", function () {
  var start = Date.now();
  for (var i = 0; i < %d; i++) el.METHOD("room");
  console.log("RATE " + (%d / ((Date.now() - start) / 1000)));
  exit(0);
});
)JS";
const char* const kCallsAnchor = R"JS(
function METHOD(text) {}
var start = Date.now();
for (var i = 0; i < %d; i++) METHOD("room");
console.log("RATE " + (%d / ((Date.now() - start) / 1000)));
exit(0);
)JS";
const char* const kEventsPage = R"JS(
var el = embed("application/x-kit-test", {}, {});
var got = 0, start;
el.addEventListener("tick", function () { if (++got === %d) { console.log("RATE " + (got / ((Date.now() - start) / 1000))); exit(0); } });
setTimeout(function () { start = Date.now(); el.fireAndJoin("tick", %d); }, 0);
)JS";
const char* const kEventsAnchor = R"JS(
var got = 0, start = Date.now();
function hop() { if (++got === %d) { console.log("RATE " + (got / ((Date.now() - start) / 1000))); exit(0); } else setTimeout(hop, 0); }
setTimeout(hop, 0);
)JS";

double runRate(const char* page, const char* method, int count, const std::string& plugin) {
  char text[2048];
  std::snprintf(text, sizeof text, page, count, count);
  std::string script = text;
  for (std::size_t at = script.find("METHOD"); at != std::string::npos; at = script.find("METHOD", at)) {
    script.replace(at, 6, method);
  }
  tltest::PageResult result = tltest::runPage(script, {"--plugin", plugin, "--seconds", "120"});
  const size_t rate = result.out.find("RATE ");
  if (result.status != 0 || rate == std::string::npos) {
    std::fprintf(stderr, "run failed (%d): %s\n", result.status, result.err.c_str());
    std::exit(1);
  }
  return std::stod(result.out.substr(rate + 5));
}

// The median of the project's rates over the counted pairs.
double measure(const char* name, const char* page, const char* anchor, const char* method, int count,
               const std::string& plugin) {
  std::vector<double> rates;
  bench::runPairs(
      name, "/s", kPairs, [&] { return runRate(page, method, count, plugin); },
      [&] { return runRate(anchor, method, count, plugin); }, &rates);
  return bench::spreadOf(rates).median;
}

}  // namespace

int main() {
  // One core for the browser and the plug-in's threads, as the goals are stated.
  const std::vector<int> cores = bench::lastCores(1);
  if (cores.empty() || !bench::pinCurrentThread(cores[0])) return 1;
  // The call object as installed: a version folder with the stand-in SDK in lib/, its company
  // folder (log, single-instance lock) in a folder of its own.
  const fs::path work = tltest::makeTempDir("plugin-calls-bench");
  ::setenv("XDG_DATA_HOME", work.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", work.c_str(), 1);
  const fs::path folder = work / "Tellurion" / "9.9.9";
  fs::create_directories(folder / "lib");
  fs::copy_file(fs::path(TL_BIN_DIR) / "npTellurion.so", folder / "npTellurion.so");
  fs::create_symlink(fs::path(TL_BIN_DIR) / "lib" / "libQENSdk.so", folder / "lib" / "libQENSdk.so");
  fs::create_directory_symlink(fs::path(TL_BIN_DIR) / "res", folder / "res");

  const std::string callObject = (folder / "npTellurion.so").string();
  const double calls = measure("plugin_calls", kCallsPage, kCallsAnchor, "getQueryParam", kCalls, callObject);
  const double settings = measure("plugin_setting", kCallsPage, kCallsAnchor, "setUsername", kCalls, callObject);
  const double events =
      measure("plugin_events", kEventsPage, kEventsAnchor, "", kEvents, tltest::testsPath("npkittest.so"));
  std::printf("REPORT plugin_setting_calls_per_s %.0f\n", settings);
  std::printf("RATIO plugin_calls_per_s %.0f goal >= 200000\n", calls);
  std::printf("RATIO plugin_events_per_s %.0f goal >= 100000\n", events);
  return 0;
}
