// Page scripts run by the real test browser against the kit's test plug-in: argument handling,
// properties, events across threads, streams, proxy answers and NPObject reference accounting.
#include "PageRunner.h"
#include "PluginBrowser.h"
#include "TestEnvironment.h"
#include "XvfbServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using tltest::PageResult;

std::vector<std::string> pluginArgs() { return {"--plugin", tltest::testsPath("npkittest.so")}; }

// Every page starts with the element and a helper that prints "name: result" or
// "name: throws <message>".
const char* const kPrelude = R"JS(
var el = embed("application/x-kit-test", {}, {width: 100, height: 50});
function check(name, fn) {
  try { console.log(name + ": " + fn()); } catch (e) { console.log(name + ": throws " + e.message); }
}
)JS";

PageResult runWithPlugin(const std::string& body, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = pluginArgs();
  args.insert(args.end(), extra.begin(), extra.end());
  return tltest::runPage(std::string(kPrelude) + body, args);
}

bool hasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

uint32_t fnv1a(const std::string& data) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : data) hash = (hash ^ c) * 16777619u;
  return hash;
}

// Fails if an argument kind is converted wrongly, one of the three argument errors has another
// text or lets the method run, a method without arguments refuses extra ones, a read-only
// property can be written, or lists, maps and page objects do not cross as JavaScript values.
TEST(PluginPages, MethodsPropertiesAndTheirErrors) {
  struct Case {
    const char* name;
    const char* expression;
    const char* expected;
  };
  const Case cases[] = {
      {"each kind", "el.concat('a', 2, true, 1.5)", "a|2|true|1.5"},
      {"kinds from other types", "el.concat(7, '8', 1, '2.25')", "7|8|true|2.25"},
      {"char from text", "el.charCode('  x')", "120"},
      {"char from code", "el.charCode(65)", "65"},
      {"int arrives as int", "el.typeOf(3)", "int"},
      {"fraction arrives as double", "el.typeOf(2.5)", "double"},
      {"null", "el.typeOf(null)", "null"},
      {"undefined", "el.typeOf(undefined)", "void"},
      {"function", "el.typeOf(function () {})", "object"},
      {"same function back", "(function () { var f = function () {}; return el.echo(f) === f; })()", "true"},
      {"same object back", "(function () { var o = {k: 1}; return el.echo(o) === o; })()", "true"},
      {"text back", "el.echo('h\\u00e9llo') === 'h\\u00e9llo'", "true"},
      {"extra arguments ignored", "el.noArgs(1, 2, 3)", "ok"},
      {"list becomes an array", "(function () { var l = el.makeList(); return Array.isArray(l) + ' ' + l.join(','); })()", "true 1,two,3.5,true"},
      {"map becomes an object", "JSON.stringify(el.makeMap())", "{\"a\":1,\"b\":\"x\"}"},
      {"argument missing", "el.concat('a')", "throws Error: Argument 2 is not optional."},
      {"no arguments", "el.concat()", "throws Error: Argument 1 is not optional."},
      {"too many", "el.concat('a', 1, true, 1, 5)", "throws Too many arguments, expected 4."},
      {"text as int", "el.concat('a', 'x', true, 1)", "throws Invalid argument conversion from string to int at argument 2"},
      {"fraction as int", "el.concat('a', 2.5, true, 1)", "throws Invalid argument conversion from double to int at argument 2"},
      {"object as text", "el.concat({}, 1, true, 1)", "throws Invalid argument conversion from object to string at argument 1"},
      {"method's own error", "el.raise('boom')", "throws boom"},
      {"read-only property", "el.readOnly", "fixed"},
      {"read-only refuses a write", "(function () { el.readOnly = 'x'; return el.readOnly; })()", "throws Property readOnly is read-only"},
      {"read-write property", "(function () { el.value = 5; return el.value; })()", "5"},
      {"read-write converts", "(function () { el.value = '6'; return el.value + 1; })()", "7"},
      {"unknown member", "typeof el.nothing", "undefined"},
      {"members enumerate", "Object.getOwnPropertyNames(el).indexOf('concat') >= 0 && Object.getOwnPropertyNames(el).indexOf('value') >= 0", "true"},
  };
  std::string body;
  for (const Case& c : cases) body += "check(" + std::string("\"") + c.name + "\", function () { return " + c.expression + "; });\n";
  body += "exit(0);\n";
  PageResult result = runWithPlugin(body);
  ASSERT_EQ(result.status, 0) << result.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(hasLine(result.out, std::string(c.name) + ": " + c.expected)) << result.out;
  }
}

// Fails if an event fired on a worker thread reaches the page while the page's own code still
// runs (it must wait for the browser's main loop), if attachEvent/addEventListener do not both
// get it under their two names, if arguments lose their order, or if a detached handler still
// gets it.
TEST(PluginPages, WorkerEventsReachHandlersOnlyFromTheMainLoop) {
  PageResult result = runWithPlugin(R"JS(
var got = [];
el.attachEvent("ontick", function (i, text) { got.push("attach " + i + " " + text); });
el.addEventListener("tick", function (i) { got.push("listen " + i); }, false);
var detached = function () { got.push("detached"); };
el.attachEvent("ontick", detached);
el.detachEvent("ontick", detached);
el.fireAndJoin("tick", 3);
console.log("after the call: " + got.length);
setTimeout(function () { console.log(got.join(";")); exit(0); }, 100);
)JS");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(hasLine(result.out, "after the call: 0")) << result.out;
  EXPECT_TRUE(hasLine(result.out,
                      "attach 0 from worker;listen 0;attach 1 from worker;listen 1;attach 2 from worker;listen 2"))
      << result.out;
}

// Fails if an event's arguments come back to the plug-in for reuse before the page's handlers
// have seen them, or if a text the plug-in lends for the call (not copied into browser memory)
// is still read by the page after it: the page would see the next frame's picture in place of
// its own, overwritten under it.
TEST(PluginPages, EventTextsAreReusedOnlyAfterThePageHasThem) {
  PageResult result = runWithPlugin(R"JS(
var text = "";
for (var i = 0; i < 20000; i++) text += "frame" + (i % 10);
var direct = "", media = "";
el.addEventListener("picture", function (t, records) { direct = t; media = records[0].media; });
el.addEventListener("picturedone", function () {
  console.log("direct kept: " + (direct === text));
  console.log("media kept: " + (media === text));
  exit(0);
});
el.fireThenReuse("picture", text);
)JS");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(hasLine(result.out, "direct kept: true")) << result.out;
  EXPECT_TRUE(hasLine(result.out, "media kept: true")) << result.out;
}

// Fails if a handler that throws stops the delivery to the other handlers, or if its error does
// not reach the page's console as the kit's line.
TEST(PluginPages, ThrowingHandlerDoesNotStopTheOthers) {
  PageResult result = runWithPlugin(R"JS(
el.attachEvent("onping", function () { throw new Error("handler failed"); });
el.attachEvent("onping", function (v) { console.log("second got " + v); exit(0); });
el.fire("ping", 42);
)JS");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(hasLine(result.out, "Error calling javascript function, ")) << result.out;
  EXPECT_TRUE(hasLine(result.out, "second got 42")) << result.out;
}

// Fails if events fired at a scripting object after its element was removed (the object is
// invalidated, the instance destroyed) still reach the page, or touch freed memory (ASan), or
// if the objects of the removed element stay referenced.
TEST(PluginPages, EventsAfterTheElementIsRemovedAreDropped) {
  PageResult result = runWithPlugin(R"JS(
var count = 0;
el.addEventListener("spam", function () { count++; });
el.fireForever("spam");
setTimeout(function () {
  var before = count;
  remove(el);
  setTimeout(function () {
    console.log("before removal: " + (before > 0));
    console.log("after removal: " + (count - before));
    exit(0);
  }, 200);
}, 100);
)JS");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(hasLine(result.out, "before removal: true")) << result.out;
  EXPECT_TRUE(hasLine(result.out, "after removal: 0")) << result.out;
}

// Fails if the element's parameters lose their order, the ready event does not come once the
// page holds the element, or the "onload" page function is not called with the element.
TEST(PluginPages, ReadyEventParametersAndOnload) {
  PageResult result = tltest::runPage(R"JS(
var seen = [];
function loaded(obj) { seen.push("onload same element: " + (obj === el)); }
var el = embed("application/x-kit-test", {zeta: "1", alpha: "two words", onload: "loaded"}, {});
el.addEventListener("ready", function (params) { seen.push("ready " + params.join(",")); });
setTimeout(function () { console.log(seen.join("\n")); exit(0); }, 100);
)JS", pluginArgs());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(hasLine(result.out, "ready zeta=1,alpha=two words,onload=loaded")) << result.out;
  EXPECT_TRUE(hasLine(result.out, "onload same element: true")) << result.out;
}

// Fails if page text on the kit's own lines reaches its log raw or whole: the "onload" name
// (a control or a line break forges lines of the page's own, 1 MiB is written whole)
// and the address of a stream (its password and secret-named query members).
TEST(PluginPages, KitLinesShowPageTextEscapedShortenedAndMasked) {
  const std::string folder = tltest::makeTempDir("kitlog");
  ::setenv("PLUGINKIT_TEST_LOG", folder.c_str(), 1);
  PageResult result = tltest::runPage(R"JS(
var name = "missing\u0001\r\n2026-Dec-14_12,00,00.000001\t[ERROR]\tforged ";
while (name.length < (1 << 20)) name += name;
var el = embed("application/x-kit-test", {onload: name}, {});
el.addEventListener("fetched", function (ok) { console.log("fetched " + ok); exit(0); });
el.addEventListener("ready", function () {
  el.fetch("file://ann:Kit-secret-1@localhost/none.bin?v=1&access_token=Kit-secret-2#pin=Kit-secret-3");
});
)JS", pluginArgs());
  ::unsetenv("PLUGINKIT_TEST_LOG");
  ASSERT_EQ(result.status, 0) << result.err;
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) text += tltest::readFile(entry.path().string());
  ASSERT_NE(text.find("Opening stream"), std::string::npos) << text.substr(0, 2000);
  for (const char raw : {'\0', '\r'}) EXPECT_EQ(text.find(raw), std::string::npos);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.find("2026-Dec-14_12,00,00.000001\t[ERROR]"), std::string::npos) << line.substr(0, 200);
    EXPECT_LE(line.size(), 4096u + 1024u) << line.substr(0, 200);
  }
  for (const char* secret : {"Kit-secret-1", "Kit-secret-2", "Kit-secret-3"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  for (const char* shown : {"The onload function missing\\x01\\r\\n2026-Dec-14_12,00,00.000001\\t[ERROR]\\tforged",
                            " bytes)", "file://ann:*****@localhost/none.bin?v=1&access_token=*****#pin=*****"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text.substr(0, 2000);
  }
}

// Fails if the page address, the console or the browser name do not reach the plug-in as the
// browser gives them ("IE" only under an Internet Explorer user agent).
TEST(PluginPages, PageAddressConsoleAndBrowserName) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* browserName;
  };
  const Case cases[] = {
      {"NPAPI browser", {"--url", "https://conf.example/join?room=7&user=ann"}, "NPAPI"},
      {"IE agent", {"--url", "https://conf.example/join?room=7&user=ann", "--user-agent", "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1)"}, "IE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageResult result = runWithPlugin(R"JS(
console.log("url " + el.pageURL());
el.log("to the console");
console.log("browser " + el.browserName());
exit(0);
)JS", c.args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(hasLine(result.out, "url https://conf.example/join?room=7&user=ann")) << result.out;
    EXPECT_TRUE(hasLine(result.out, "to the console")) << result.out;
    EXPECT_TRUE(hasLine(result.out, std::string("browser ") + c.browserName)) << result.out;
  }
}

// Fails if the browser's proxy answer for a URL is not passed on, parsed as the first entry of
// its list, or a URL without a configured answer is not DIRECT.
TEST(PluginPages, ProxyAnswersForAUrl) {
  PageResult result = runWithPlugin(R"JS(
function show(url) { var p = el.proxyFor(url); return [p.answered, p.type, p.hostname, p.port].join(" "); }
check("direct", function () { return show("http://open.example/"); });
check("http", function () { return show("http://corp.example/tunnel"); });
check("socks list", function () { return show("https://socks.example/"); });
exit(0);
)JS", {"--proxy", "http://corp.example/*=PROXY proxy.example:3128",
       "--proxy", "*socks*=SOCKS5 s.example:1080; DIRECT"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(hasLine(result.out, "direct: true   ")) << result.out;
  EXPECT_TRUE(hasLine(result.out, "http: true http proxy.example 3128")) << result.out;
  EXPECT_TRUE(hasLine(result.out, "socks list: true socks s.example 1080")) << result.out;
}

// A loopback HTTP server: "/data" answers the body whole, "/broken" announces more than it sends
// and closes, "/held" sends a third of the body and the rest only once "/release" was asked for
// (or breaks off after kHeldSeconds), anything else is 404.
class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(std::string body) : mBody(std::move(body)) {
    mListener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(mListener, 8);
    socklen_t length = sizeof address;
    getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length);
    mPort = ntohs(address.sin_port);
    mThread = std::thread([this]() { serve(); });
  }
  // How long "/held" waits for "/release" before it breaks off.
  static constexpr int kHeldSeconds = 10;
  ~LoopbackHttpServer() {
    shutdown(mListener, SHUT_RDWR);
    close(mListener);
    mThread.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(mPort) + path;
  }

 private:
  static bool writeAll(int client, const std::string& reply) {
    for (size_t sent = 0; sent < reply.size();) {
      ssize_t n = write(client, reply.data() + sent, reply.size() - sent);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // The path of the next request on `client`.
  static std::string readPath(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    if (request.size() < 4) return {};
    return request.substr(4, request.find(' ', 4) - 4);
  }

  // Answers the next request; true when it was "/release" within kHeldSeconds.
  bool awaitRelease() {
    pollfd listener{mListener, POLLIN, 0};
    if (poll(&listener, 1, kHeldSeconds * 1000) != 1) return false;
    int client = accept(mListener, nullptr, nullptr);
    if (client < 0) return false;
    const bool release = readPath(client) == "/release";
    (void)writeAll(client, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    close(client);
    return release;
  }

  void serve() {
    for (;;) {
      int client = accept(mListener, nullptr, nullptr);
      if (client < 0) return;
      const std::string path = readPath(client);
      std::string reply;
      if (path == "/data") {
        reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(mBody.size()) +
                "\r\nConnection: close\r\n\r\n" + mBody;
      } else if (path == "/held") {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(mBody.size()) +
                                 "\r\nConnection: close\r\n\r\n" + mBody.substr(0, mBody.size() / 3);
        const bool released = writeAll(client, head) && awaitRelease();
        if (released) (void)writeAll(client, mBody.substr(mBody.size() / 3));
        close(client);
        continue;
      } else if (path == "/broken") {
        reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(mBody.size()) +
                "\r\nConnection: close\r\n\r\n" + mBody.substr(0, mBody.size() / 3);
      } else {
        reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      }
      (void)writeAll(client, reply);
      close(client);
    }
  }

  std::string mBody;
  int mListener = -1;
  int mPort = 0;
  std::thread mThread;
};

// Fails if a stream of a real file or of a loopback HTTP server does not arrive whole (size and
// content hash) and in several blocks, or if a stream that breaks off, a 404, a missing file or a
// file named with a "%00" is reported as a success.
TEST(PluginPages, StreamsArriveWholeOrFail) {
  std::string body;
  for (uint32_t i = 0; i < 300000; ++i) body.push_back(static_cast<char>((i * 7919u) >> 3));
  std::string dir = tltest::makeTempDir("stream");
  std::ofstream(dir + "/data.bin", std::ios::binary) << body;
  LoopbackHttpServer server(body);
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08x", fnv1a(body));
  struct Case {
    const char* name;
    std::string url;
    std::string expected;
  };
  const std::string whole = "true " + std::to_string(body.size()) + " " + hash + " blocks";
  const Case cases[] = {
      {"file", "file://" + dir + "/data.bin", whole},
      {"http", server.url("/data"), whole},
      {"broken http", server.url("/broken"), "false 0 00000000 blocks"},
      {"http 404", server.url("/missing"), "false 0 00000000"},
      {"missing file", "file://" + dir + "/none.bin", "false 0 00000000"},
      // The C library would open "data.bin" for it.
      {"file named with a NUL", "file://" + dir + "/data.bin%00.x", "false 0 00000000"},
  };
  std::string urls;
  for (const Case& c : cases) urls += (urls.empty() ? "" : ",") + std::string("\"") + c.url + "\"";
  PageResult result = runWithPlugin("var urls = [" + urls + R"JS(];
var at = 0;
el.addEventListener("fetched", function (ok, size, hash, calls) {
  console.log("fetch " + at + ": " + ok + " " + size + " " + hash + (calls > 1 ? " blocks" : ""));
  if (++at < urls.length) el.fetch(urls[at]); else exit(0);
});
el.fetch(urls[0]);
)JS");
  ASSERT_EQ(result.status, 0) << result.err;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(hasLine(result.out, "fetch " + std::to_string(i) + ": " + cases[i].expected)) << result.out;
  }
}

// Fails if the browser holds a stream back until its transfer has ended: a plug-in must get the
// blocks while they arrive (a large download is otherwise held whole by the browser and reaches
// the plug-in late). The server sends the rest of "/held" only when the plug-in, having seen the
// first block, asks for "/release"; a browser that waits for the end gets it broken off.
TEST(PluginPages, StreamBlocksArriveDuringTheTransfer) {
  std::string body;
  for (uint32_t i = 0; i < 300000; ++i) body.push_back(static_cast<char>((i * 7919u) >> 3));
  LoopbackHttpServer server(body);
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08x", fnv1a(body));
  PageResult result = runWithPlugin("var held = \"" + server.url("/held") + "\", release = \"" +
                                    server.url("/release") + R"JS(";
var released = false;
el.addEventListener("fetchData", function (url) {
  if (url == held && !released) { released = true; el.fetch(release); }
});
el.addEventListener("fetched", function (ok, size, hash, calls) {
  if (size == 0 && ok) return;  // the release
  console.log("held: " + ok + " " + size + " " + hash);
  exit(0);
});
el.fetch(held);
)JS");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(hasLine(result.out, "held: true " + std::to_string(body.size()) + " " + hash)) << result.out;
}

// Fails if the browser's exit check misses a plug-in object that was leaked or released too
// often, or if the kit does not release the page objects a plug-in still keeps when its element
// goes away.
TEST(PluginPages, ExitCheckCatchesLeaksAndOverReleases) {
  struct Case {
    const char* name;
    const char* body;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"leaked object", "el.leakObject(); exit(0);", tlbrowser::kExitObjectCheck, "an NPObject was leaked"},
      {"over-released object", "el.overRelease(); exit(0);", tlbrowser::kExitObjectCheck,
       "an NPObject was released more often than it was retained"},
      {"page objects kept until the end", "el.keep(function () {}); el.keep({a: 1}); console.log(el.callKept()); exit(0);", 0, nullptr},
      {"page objects kept, element removed", "el.keep(function () {}); remove(el); exit(0);", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageResult result = runWithPlugin(c.body);
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.message != nullptr) {
      EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    } else {
      EXPECT_EQ(result.err, "");
    }
  }
}

// Fails if a windowed element does not get an X child window (attached, then detached when it is
// removed), or if mouse presses do not reach it as down, up and double click.
TEST(PluginPages, WindowAndMouseUnderX) {
  XvfbServer xvfb(800, 600, {});
  ASSERT_TRUE(xvfb.running());
  PageResult result = tltest::runPage(R"JS(
var seen = [];
var el = embed("application/x-kit-test", {}, {width: 320, height: 240, windowed: true});
el.addEventListener("window", function (kind, hasId) { seen.push(kind + " " + hasId); });
el.addEventListener("mouse", function (kind, x, y) { seen.push(kind + " " + x + "," + y); });
mouse(el, "down", 5, 6);
mouse(el, "up", 5, 6);
mouse(el, "dblclick", 7, 8);
setTimeout(function () {
  remove(el);
  console.log(seen.join("\n"));
  exit(0);
}, 100);
)JS", {"--plugin", tltest::testsPath("npkittest.so"), "--display", std::getenv("DISPLAY")});
  ASSERT_EQ(result.status, 0) << result.err;
  const char* expected[] = {"attached true", "down 5,6", "up 5,6", "down 7,8", "up 7,8", "dblclick 7,8", "up 7,8"};
  for (const char* line : expected) EXPECT_TRUE(hasLine(result.out, line)) << line << "\n" << result.out;
}

// Fails if the browser does not report a page error or a page that never calls exit() as a
// failure, or treats an unknown type as an element.
TEST(PluginPages, BrowserFailuresHaveTheirStatus) {
  struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"uncaught error", "throw new Error('page broke');", {}, tlbrowser::kExitScriptError},
      {"no exit", "var x = 1;", {"--seconds", "0.3"}, tlbrowser::kExitTimeLimit},
      {"exit code", "exit(5);", {}, 5},
      {"unknown type", "try { embed('application/x-none', {}, {}); } catch (e) { console.log(e.message); exit(9); }", {}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = pluginArgs();
    args.insert(args.end(), c.args.begin(), c.args.end());
    PageResult result = tltest::runPage(c.script, args);
    EXPECT_EQ(result.status, c.status) << result.err;
  }
}

}  // namespace
