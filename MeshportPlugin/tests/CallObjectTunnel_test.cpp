// A tunnelled call placed by a page through the plug-in, whose proxy comes from the browser's
// answer for the tunnel server: squid as that proxy (with Basic credentials the page gives on
// status 3033) and a server of our own on 127.0.0.9:443 standing in for the web server's
// tunnel paths.
#include "CallObjectPages.h"
#include "HostProcess.h"
#include "ProxyTestPeers.h"
#include "QENSimHarness.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using calltest::hasLine;

const char* const kUser = "alice";
const char* const kPassword = "Tunnel-secret-9";

// Fails if the plug-in does not answer the tunnel's proxy question with the browser's proxy
// (the call then never reaches squid), if the page's credentials do not reach the engine, or if
// they reach a file of the company folder.
TEST(CallObjectTunnel, ProxyFromTheBrowsersAnswer) {
  if (geteuid() != 0) GTEST_SKIP() << "the web-server stand-in needs root to listen on port 443";
  tltest::dataHome();
  qentest::QENSim sim;
  sim.reset();
  tltest::TestHttpServer server(
      [](const std::string& target, const std::string&) {
        tltest::TestHttpServer::Reply reply;
        if (target == "/tunnel/TLS/SIP/5061") reply.status = 407;     // direct: refused
        else if (target == "/tunnel/TLS/test/2") reply.status = 400;  // the service's own answer
        else reply.status = 404;
        return reply;
      },
      443, "127.0.0.9");
  tltest::SquidPeer squid(tltest::makeTempDir("squid"), kUser, kPassword);
  auto plugin = calltest::install("4.2.1", qentest::sdkFolder());
  auto run = calltest::runInProcess(plugin, std::string(R"JS(
var el = embed("application/x-tellurion", {room: "r"}, {});
listen(el, ["callStatus", "setTunnelMode"]);
el.addEventListener("onPluginReady", function () { el.onCallbacksRegistered(); });
el.addEventListener("ControlPluginInited", function () { el.startCall("tunnel:meet@127.0.0.9:8443"); });
el.addEventListener("callStatus", function (status) {
  if (status === 3033) el.tryProxyCredentials(")JS") + kUser + "\", \"" + kPassword + R"JS(");
  if (status === 2011 || status === 3032) setTimeout(function () { exit(0); }, 100);
});
)JS", "http://conference.example/room",
      {{"http://127.0.0.9*", "PROXY 127.0.0.1:" + std::to_string(squid.port())}});
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  EXPECT_TRUE(hasLine(run.out, "event callStatus [3033,-1]")) << run.out;
  EXPECT_TRUE(hasLine(run.out, "event callStatus [2011,-1]")) << run.out;
  EXPECT_TRUE(hasLine(run.out, "event setTunnelMode [true]")) << run.out;
  EXPECT_EQ("true", sim.configValue(31));  // through a proxy
  EXPECT_EQ("127.0.0.1", sim.configValue(32));
  EXPECT_EQ(std::to_string(squid.port()), sim.configValue(33));
  EXPECT_EQ(kUser, sim.configValue(34));
  EXPECT_EQ("127.0.0.9", sim.configValue(46));
  EXPECT_EQ("8443", sim.configValue(47));
  EXPECT_EQ(hosttest::readAllFiles(tltest::companyFolder()).find(kPassword), std::string::npos);
}

}  // namespace
