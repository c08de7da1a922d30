// Page -> plug-in method calls and worker-thread events -> page handler deliveries per second,
// through the real test browser, on one core. The calls go to the call object (npTellurion.so,
// its call client bound by "onCallbacksRegistered" over the stand-in SDK) with one text argument:
// the goal's `getQueryParam` looks the key up among the page's parameters and writes its
// "[[js-->plugin: ...]]" line; `setUsername` (reported) also hands the name to the client, which
// logs it and has the SDK register the client again with its whole configuration. The events
// come from the kit's test plug-in's worker thread. Each
// project figure is paired with an anchor run in the same page engine (a plain JavaScript
// function call, a setTimeout(0) hop); pairs alternate which side runs first, after an
// unrecorded pair. The goals are ratios to the anchor; the rates are reported beside them.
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
// The anchor's plain function call is some twenty times faster than a call into the plug-in: it
// runs that many more calls, so that its run, too, lasts far longer than the page clock's
// millisecond (50,000 of them took 10 to 20 ms, and the ratio swung by a third with the clock).
constexpr int kAnchorCallsScale = 20;
// Goals as ratios to the anchor in the same run (the absolute rates moved with whatever else ran
// on the benchmark's processor, the anchor alike: 225k to 237k calls a second on a quiet
// processor, 135k to 175k on a shared one, for the same build). A call into the plug-in with its
// log line, its scripting round trip and the kit's argument conversion at no less than one
// twenty-fifth of a plain script call, which the former 200,000 calls a second stood for beside
// the anchor's 4.5 to 5 million on the quiet machine; an event from a worker thread at no less
// than a quarter of a setTimeout(0) hop, which its former 100,000 a second stood for beside the
// hop's 400,000 to 600,000 on a busy machine.
constexpr double kCallsGoal = 0.04;
constexpr double kEventsGoal = 0.25;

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

// The median of the pairs' ratios (project rate / anchor rate) and of the project's own rates.
struct Figures {
  double ratio = 0;
  double rate = 0;
};

Figures measure(const char* name, const char* page, const char* anchor, const char* method, int count,
                int anchorCount, const std::string& plugin) {
  std::vector<double> rates;
  const std::vector<double> ratios = bench::runPairs(
      name, "/s", kPairs, [&] { return runRate(page, method, count, plugin); },
      [&] { return runRate(anchor, method, anchorCount, plugin); }, &rates);
  return {bench::spreadOf(ratios).median, bench::spreadOf(rates).median};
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
  const Figures calls = measure("plugin_calls", kCallsPage, kCallsAnchor, "getQueryParam", kCalls,
                                kCalls * kAnchorCallsScale, callObject);
  const Figures settings = measure("plugin_setting", kCallsPage, kCallsAnchor, "setUsername", kCalls,
                                   kCalls * kAnchorCallsScale, callObject);
  const Figures events =
      measure("plugin_events", kEventsPage, kEventsAnchor, "", kEvents, kEvents, tltest::testsPath("npkittest.so"));
  std::printf("%s\n", bench::reportLine("plugin_calls_per_s", calls.rate).c_str());
  std::printf("%s\n", bench::reportLine("plugin_setting_calls_per_s", settings.rate).c_str());
  std::printf("%s\n", bench::reportLine("plugin_setting_calls", settings.ratio).c_str());
  std::printf("%s\n", bench::reportLine("plugin_events_per_s", events.rate).c_str());
  std::printf("%s\n", bench::ratioLine("plugin_calls", calls.ratio, ">=", kCallsGoal).c_str());
  std::printf("%s\n", bench::ratioLine("plugin_events", events.ratio, ">=", kEventsGoal).c_str());
  return 0;
}
