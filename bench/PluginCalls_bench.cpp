// Page -> plug-in method calls and worker-thread events -> page handler deliveries per second,
// through the real test browser and the kit's test plug-in, on one core. Each project figure is
// paired with an anchor run in the same page engine (a plain JavaScript function call, a
// setTimeout(0) hop), alternating; the medians of 5 pairs are printed.
#include "PageRunner.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kPairs = 5;
constexpr int kCalls = 400000;
constexpr int kEvents = 200000;

const char* const kCallsPage = R"JS(
var el = embed("application/x-kit-test", {}, {});
var start = Date.now();
for (var i = 0; i < %d; i++) el.noop("x");
console.log("RATE " + (%d / ((Date.now() - start) / 1000)));
exit(0);
)JS";
const char* const kCallsAnchor = R"JS(
function noop(text) {}
var start = Date.now();
for (var i = 0; i < %d; i++) noop("x");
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

double runRate(const char* page, int count) {
  char script[2048];
  std::snprintf(script, sizeof script, page, count, count);
  tltest::PageResult result = tltest::runPage(
      script, {"--plugin", tltest::testsPath("npkittest.so"), "--seconds", "120"});
  size_t at = result.out.find("RATE ");
  if (result.status != 0 || at == std::string::npos) {
    std::fprintf(stderr, "run failed (%d): %s\n", result.status, result.err.c_str());
    return 0;
  }
  return std::stod(result.out.substr(at + 5));
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void measure(const char* name, const char* page, const char* anchor, int count, double goal) {
  std::vector<double> project, reference;
  for (int i = 0; i < kPairs; ++i) {
    project.push_back(runRate(page, count));
    reference.push_back(runRate(anchor, count));
  }
  std::printf("%s: project %.0f/s, anchor (same engine, no plug-in) %.0f/s\n", name, median(project),
              median(reference));
  std::printf("RATIO %s %.0f goal >= %.0f\n", name, median(project), goal);
}

}  // namespace

int main() {
  // One core for the browser and the plug-in's worker, as the goal is stated.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  sched_setaffinity(0, sizeof one, &one);
  measure("plugin_calls_per_s", kCallsPage, kCallsAnchor, kCalls, 200000);
  measure("plugin_events_per_s", kEventsPage, kEventsAnchor, kEvents, 100000);
  return 0;
}
