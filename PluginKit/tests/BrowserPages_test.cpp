// The test browser itself, driven by pages against the kit's test plug-in: page values whose
// reading throws, plug-in objects in the page's coroutines, where its streams may be redirected
// to and how long they may stall.
#include "PageRunner.h"
#include "PluginBrowser.h"
#include "TestEnvironment.h"
#include "UpdateServer.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool hasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Heap in use (small blocks and mapped ones).
size_t heapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Fails if a script error raised while the browser reads a page value (a throwing getter among
// embed()'s parameters or options, a proxy whose keys throw, a coordinate whose conversion
// throws) jumps out of the browser's C++ code past live objects: each leaves them behind (the
// parameters' texts, here 20 KB each), so the heap grows with every round; or if the page does
// not get its own error back.
TEST(BrowserPages, ScriptErrorsWhileReadingPageValuesReachThePageAndLeaveNothingBehind) {
  const tltest::TempFolder folder("browser-pages");
  const std::string page = folder.path() + "/page.js";
  std::ofstream(page) << R"JS(
var big = new Array(20001).join("x");
var el = embed("application/x-kit-test", {}, {});
var tries = [
  ["params getter", function () {
    embed("application/x-kit-test", {a: big, get b() { throw new Error("params getter"); }}, {});
  }],
  ["options getter", function () {
    embed("application/x-kit-test", {a: big}, {get width() { throw new Error("options getter"); }});
  }],
  ["params keys", function () {
    embed("application/x-kit-test" + big,
          new Proxy({a: big}, {ownKeys: function () { throw new Error("params keys"); }}), {});
  }],
  ["coordinate", function () {
    mouse(el, "down" + big, {valueOf: function () { throw new Error("coordinate"); }}, 0);
  }],
];
var caught = {};
for (var round = 0; round < 200; ++round) {
  tries.forEach(function (t) {
    try { t[1](); } catch (e) { if (e.message === t[0]) caught[t[0]] = (caught[t[0]] || 0) + 1; }
  });
}
tries.forEach(function (t) { console.log(t[0] + ": " + caught[t[0]]); });
remove(el);
exit(0);
)JS";
  tlbrowser::Options options;
  options.pluginFiles = {tltest::testsPath("npkittest.so")};
  auto run = [&](std::string& out) {
    std::ostringstream console, errors;
    const int status = tlbrowser::runPage(options, page, console, errors);
    out = console.str();
    return status;
  };
  std::string out;
  ASSERT_EQ(run(out), 0) << out;  // the first run's lasting set-up (libraries, caches) is not counted
  const size_t before = heapInUse();
  ASSERT_EQ(run(out), 0) << out;
  const size_t after = heapInUse();

  for (const char* name : {"params getter", "options getter", "params keys", "coordinate"}) {
    EXPECT_TRUE(hasLine(out, std::string(name) + ": 200")) << out;
  }
  // 800 rounds that each left 20 KB behind would hold 16 MB.
  EXPECT_LT(after, before + (size_t{1} << 20)) << "before " << before << ", after " << after;
}

// Fails if a plug-in object that reaches a coroutine of the page (Duktape.Thread), as embed()'s
// element or as a plug-in call's result, is pushed onto the page's main stack instead of the
// coroutine's: the coroutine then gets another value and the main stack keeps a stray one.
TEST(BrowserPages, PluginObjectsReachACoroutineOfThePage) {
  const tltest::PageResult result = tltest::runPage(R"JS(
var t = new Duktape.Thread(function () {
  var el = embed("application/x-kit-test", {}, {});
  console.log("element: " + typeof el.echo);
  console.log("echoed: " + (el.echo(el) === el));
  Duktape.Thread.yield(el);
});
var el = Duktape.Thread.resume(t);
console.log("yielded: " + typeof el.echo);
remove(el);
exit(0);
)JS",
                                                    {"--plugin", tltest::testsPath("npkittest.so")});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  for (const char* line : {"element: function", "echoed: true", "yielded: function"}) {
    EXPECT_TRUE(hasLine(result.out, line)) << result.out;
  }
}

// Fails if a stream follows a redirect it must not, or stops following one it may: https:// to
// https:// and http:// to https:// are followed (five redirects at most), a sixth redirect, a
// downgrade from https:// to http:// and any other protocol are not; or if a transfer that has
// stalled (its headers and a few bytes, then nothing) is never given up.
TEST(BrowserPages, RedirectsStayOnHttpsWithinALimitAndStalledTransfersFail) {
  const tltest::TempFolder folder("browser-redirects");
  const std::string served = folder.path() + "/served";
  std::filesystem::create_directories(served);
  std::ofstream(served + "/data.bin", std::ios::binary) << tltest::randomBytes(100000);
  const std::string body = tltest::readFile(served + "/data.bin");
  updatetest::HttpsServer::Routes routes;
  routes.redirects["/hop1"] = "{https}/data.bin";
  for (int hop = 2; hop <= 6; ++hop) {
    routes.redirects["/hop" + std::to_string(hop)] = "{https}/hop" + std::to_string(hop - 1);
  }
  routes.redirects["/down"] = "{http}/data.bin";
  routes.redirects["/tofile"] = "file://" + served + "/data.bin";
  routes.redirects["/up"] = "{https}/data.bin";
  routes.stalled.insert("/stall");
  updatetest::HttpsServer server(served, folder.path(), routes);
  ASSERT_TRUE(server.started());
  struct Case {
    const char* name;
    std::string url;
    bool arrives;
  };
  const std::vector<Case> cases = {
      {"https to https, five redirects", server.url("hop5"), true},
      {"six redirects", server.url("hop6"), false},
      {"https to http", server.url("down"), false},
      {"https to file", server.url("tofile"), false},
      {"http to https", server.plainUrl("up"), true},
      {"stalled", server.url("stall"), false},
  };
  std::string urls;
  for (const Case& c : cases) urls += (urls.empty() ? "\"" : ", \"") + c.url + "\"";
  const tltest::PageResult result = tltest::runPage(
      "var el = embed(\"application/x-kit-test\", {}, {});\nvar urls = [" + urls + R"JS(];
var at = 0;
el.addEventListener("fetched", function (ok, size) {
  console.log("fetch " + at + ": " + ok + " " + size);
  if (++at < urls.length) el.fetch(urls[at]); else exit(0);
});
el.fetch(urls[0]);
)JS",
      {"--plugin", tltest::testsPath("npkittest.so"), "--ca-file", server.caFile(), "--stall-seconds", "1",
       "--seconds", "60"});

  ASSERT_EQ(result.status, 0) << result.out << result.err;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string expected = cases[i].arrives ? "true " + std::to_string(body.size()) : "false 0";
    EXPECT_TRUE(hasLine(result.out, "fetch " + std::to_string(i) + ": " + expected)) << result.out;
  }
}

// A console that notes the heap in use whenever the page logs "mark", at that moment of the run.
class HeapMarks : public std::stringbuf {
 public:
  std::vector<size_t> marks;

 protected:
  int sync() override {
    if (str().size() >= 5 && str().compare(str().size() - 5, 5, "mark\n") == 0) marks.push_back(heapInUse());
    return 0;
  }
};

// Fails if elements that a page removed stay in the browser's tables: the live heap of a page
// that creates and removes an element then grows with every cycle (by 130 bytes here). Measured
// between two points of one run, 1,000 cycles apart, at most 32 KiB.
TEST(BrowserPages, RemovedElementsLeaveNothingBehind) {
  const tltest::TempFolder folder("browser-cycles");
  const std::string page = folder.path() + "/page.js";
  std::ofstream(page) << R"JS(
var cycle = 0;
function step() {
  ++cycle;
  if (cycle == 200 || cycle == 1200) console.log("mark");
  if (cycle == 1200) { exit(0); return; }
  var el = embed("application/x-kit-test", {a: "1", b: "2"}, {width: 100, height: 50});
  el.addEventListener("fetched", function () {});
  el.noArgs();
  remove(el);
  setTimeout(step, 0);
}
step();
)JS";
  tlbrowser::Options options;
  options.pluginFiles = {tltest::testsPath("npkittest.so")};
  HeapMarks console;
  std::ostream out(&console);
  std::ostringstream errors;
  ASSERT_EQ(tlbrowser::runPage(options, page, out, errors), 0) << errors.str();
  ASSERT_EQ(console.marks.size(), 2u);
  // An instance's entry alone is over 100 bytes.
  EXPECT_LT(static_cast<long>(console.marks[1]) - static_cast<long>(console.marks[0]), 32 * 1024)
      << "heap at the two marks: " << console.marks[0] << ", " << console.marks[1];
}

}  // namespace
