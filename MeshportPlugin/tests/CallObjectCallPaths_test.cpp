// A page's callee through the call object on the roads a call takes (placed directly, after the
// tunnel's auto-discovery, through the tunnel): what the company folder holds afterwards.
#include "CallObjectPages.h"
#include "QENSimHarness.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using calltest::hasLine;

struct Case {
  const char* name;    // a test name: letters and digits
  const char* before;  // what the page does before the call
  std::string callee;
  std::string secret;
  std::vector<std::string> shown;  // each in some file of the company folder
};

// Names the row in gtest's output rather than its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const std::vector<Case> kCases = {
    {"Direct", "", "sip:alice:p@ssPlugin-direct-4711@127.0.0.1", "Plugin-direct-4711", {}},
    {"AfterDiscovery", "el.addParam('tunnelEnabled', 'true');", "sip:alice:Plugin-discovery-4711@127.0.0.1",
     "Plugin-discovery-4711", {}},
    {"Tunnel", "", "tunnel:bob:p@ssPlugin-tunnel-4711@127.0.0.1:443", "Plugin-tunnel-4711",
     {"setHttpTunnelVars(127.0.0.1:443"}},
};

class CallObjectCallPaths : public ::testing::TestWithParam<Case> {};

// Fails if a secret that a page's callee carries reaches any file of the company folder (the
// plug-in's log, the kit's, the SDK's) on the road the call takes (placed directly, after the
// tunnel's auto-discovery, through the tunnel), or if the tunnel is opened to a host other than
// the one after the callee's user part.
TEST_P(CallObjectCallPaths, SecretsOfTheCallNeverReachTheCompanyFolder) {
  const Case& c = GetParam();
  SCOPED_TRACE(std::string(c.name) + ": " + c.callee);
  // Proxies come from the browser's answer and a proxy script alone, never from discovery by
  // the machine's name servers.
  ::setenv("TL_PROXY_AUTODETECT", "0", 1);
  tltest::dataHome();
  qentest::QENSim sim;
  sim.reset();
  auto plugin = calltest::install("4.2.1", qentest::sdkFolder());
  auto run = calltest::runInProcess(plugin, std::string(R"JS(
var el = embed("application/x-tellurion", {room: "r"}, {});
listen(el, ["callStatus"]);
el.addEventListener("onPluginReady", function () { el.onCallbacksRegistered(); });
el.addEventListener("ControlPluginInited", function () { )JS") + c.before + " el.startCall(\"" + c.callee + R"JS("); });
el.addEventListener("callStatus", function (status) {
  if (status === 2011) { el.stopCall(); }
  if (status === 2006 || status === 3029 || status === 3032) { el.shutdown(); exit(0); }
});
)JS");
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  EXPECT_TRUE(hasLine(run.out, "event callStatus [2011,-1]")) << run.out;
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tltest::companyFolder())) {
    if (!entry.is_regular_file()) continue;
    const std::string text = tltest::readFile(entry.path().string());
    for (std::size_t at = text.find(c.secret); at != std::string::npos; at = text.find(c.secret, at + 1)) {
      const std::size_t start = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
      ADD_FAILURE() << c.secret << " leaked in " << entry.path().string() << ": "
                    << text.substr(start, text.find('\n', at) - start);
    }
    all += text;
  }
  EXPECT_NE(all.find("startCall"), std::string::npos) << "the call's lines are missing";
  for (const std::string& text : c.shown) EXPECT_NE(all.find(text), std::string::npos) << "not shown: " << text;
}

INSTANTIATE_TEST_SUITE_P(Roads, CallObjectCallPaths, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
