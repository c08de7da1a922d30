/*
 * Runs one page script in a tl_plugin_browser child and reads back what it printed. The
 * constructor writes the prelude and the script to a fresh temp folder, then starts the browser
 * with its output and errors sent to files there. lines() and waitForLine() reread the output file
 * on each call, so a test can poll while the page runs; finish() waits for the browser to exit.
 * The free helpers parse dump()'s REC lines and measure Base64 JPEGs.
 */
#include "SharingPageSession.h"

#include "Base64.h"
#include "ChildStop.h"
#include "JpegProbe.h"
#include "PageRunner.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"

#include <fstream>
#include <sstream>

namespace dxqpage {
namespace {

using tl::platform::ChildProcess;

// What every page starts with: the element, a console helper and a dump of "onupdate".
const char* const kPrelude = R"JS(
var p = embed("application/x-dxqplugin", {}, {});
function log(s) { console.log(s); }
function dump(records, type) {
  log("UPDATE " + type + " " + records.length);
  for (var i = 0; i < records.length; i++) {
    var r = records[i];
    log("REC " + r.x + " " + r.y + " " + r.width + " " + r.height + " " + r.fullwidth + " " + r.fullheight +
        " " + r.media);
  }
}
function on(name, fn) { p.addEventListener(name, fn); }
)JS";

}  // namespace

PageSession::PageSession(const std::string& script, int seconds)
    : mDir(tltest::makeTempDir("dxqpage")), mSeconds(seconds) {
  tltest::dataHome();  // the plug-in's log goes to the test's private folder
  std::ofstream(mDir + "/page.js") << kPrelude << script;
  ChildProcess::Options options;
  options.argv = {std::string(TL_BIN_DIR) + "/tl_plugin_browser", "--plugin", std::string(TL_BIN_DIR) + "/npDXQplugin.so",
                  "--seconds", std::to_string(seconds), mDir + "/page.js"};
  options.input = ChildProcess::Stream::null();
  options.output = ChildProcess::Stream::file(mDir + "/out.txt");
  options.error = ChildProcess::Stream::file(mDir + "/err.txt");
  options.killOnDestroy = true;
  // rc is never read, so only mBrowser shows whether the browser started; finish() and the
  // destructor both check it.
  int rc = 0;
  mBrowser = ChildProcess::start(options, rc);
}

PageSession::~PageSession() {
  if (mBrowser) tltest::stopChild(*mBrowser, "tl_plugin_browser");
}

std::vector<std::string> PageSession::lines() const {
  std::vector<std::string> out;
  std::istringstream text(tltest::readFile(mDir + "/out.txt"));
  for (std::string line; std::getline(text, line);) out.push_back(line);
  return out;
}

// Each poll rereads the whole file and scans from line `from`, so lines written after the first
// try are still found. The scan stops at the first match, and waitUntil's result is ignored
// because `found` alone tells the outcome.
std::optional<std::string> PageSession::waitForLine(const std::string& prefix, size_t from) const {
  std::optional<std::string> found;
  (void)tltest::waitUntil(
      [&] {
        const std::vector<std::string> all = lines();
        for (size_t i = from; i < all.size() && !found; ++i) {
          if (all[i].rfind(prefix, 0) == 0) found = all[i];
        }
        return found.has_value();
      },
      kPatience);
  return found;
}

int PageSession::finish() {
  if (!mBrowser) return -1;
  // Waits the page's own limit plus kBrowserOverrun before stopping it; with 20 seconds, that is
  // 20 s plus the overrun.
  const ChildProcess::Outcome outcome =
      tltest::stopChild(*mBrowser, "tl_plugin_browser", std::chrono::seconds(mSeconds) + tltest::kBrowserOverrun);
  mBrowser.reset();
  return outcome.kind == ChildProcess::Outcome::Kind::Exited ? outcome.exitCode : -1;
}

std::string PageSession::errors() const { return tltest::readFile(mDir + "/err.txt"); }

Record parseRecord(const std::string& line) {
  Record r;
  // substr(4) drops "REC "; a field that fails to parse keeps its default 0 or empty text.
  std::istringstream in(line.substr(4));
  in >> r.x >> r.y >> r.width >> r.height >> r.fullWidth >> r.fullHeight >> r.media;
  return r;
}

std::pair<unsigned, unsigned> jpegSize(const std::string& base64) {
  const std::optional<std::string> bytes = tltest::decodeBase64(base64);
  if (!bytes) return {0, 0};
  DXQ::test::Bitmap bitmap = DXQ::test::decodeJpeg(*bytes);
  if (!bitmap) return {0, 0};
  return {FreeImage_GetWidth(bitmap.get()), FreeImage_GetHeight(bitmap.get())};
}

void SharingDesktop::SetUp() {
  ASSERT_TRUE(mServer.running());
  ASSERT_TRUE(mOpenbox.running());
  mWindowId = mWindows.show("main", "x=200 y=150 w=600 h=400 colour=3060A0 title=Shared Window");
  ASSERT_NE(mWindowId, 0u);
}

}  // namespace dxqpage
