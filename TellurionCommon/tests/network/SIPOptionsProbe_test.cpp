#include "AutoDiscoveryUtility.h"
#include "SIPOptionsTestPeers.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

using siptest::UdpPeer;

const char* const kFixedBlock =
    "Max-Forwards: 70\r\n"
    "Content-Type: application/sdp\r\n"
    "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE\r\n"
    "Accept: application/sdp\r\n"
    "Accept-Encoding: gzip\r\n"
    "Accept-Language: en\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

int probe(uint16_t port, const std::string& host = "127.0.0.1") {
  return startDiscovery(host, std::to_string(port), "127.0.0.1", "Tellurion-AutoDisc", "sipHost");
}

// Fails if a header is misspelt, reordered, uses the resolved address, or the fixed block drifts.
TEST(SIPOptionsRequest, LayoutIsByteExact) {
  const std::string expected =
      "OPTIONS sip:bob@sip.example.test;transport=udp SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK341234;rport=8579\r\n"
      "From: <sip:alice@127.0.0.1>;tag=abcd1234\r\n"
      "To: <sip:bob@sip.example.test>\r\n"
      "Cseq: 1 OPTIONS\r\n"
      "Call-Id: 5000_alice1234\r\n"
      "Contact: <sip:alice@sip.example.test>\r\n" +
      std::string(kFixedBlock);
  EXPECT_EQ(buildOptionsRequest("sip.example.test", "127.0.0.1", "alice", "bob", 1234, 5000),
            expected);
  EXPECT_EQ(std::string(kFixedBlock).size(), 181u);
}

// Fails if the random number can be negative or the generator does not advance between probes.
TEST(SIPOptionsRequest, RandomNumbersAreNonNegativeAndAdvance) {
  std::set<int> seen;
  for (int i = 0; i < 200; ++i) {
    int r = generateRandomNumber();
    EXPECT_GE(r, 0);
    seen.insert(r);
  }
  EXPECT_GT(seen.size(), 190u);
  int millis = getTimeOfDayMillis();
  EXPECT_GE(millis, 0);
  EXPECT_LT(millis, 24 * 3600 * 1000);
}

// Fails if an empty destination is resolved or sent to instead of giving 3030 at once.
TEST(SIPOptionsProbe, EmptyHostGives3030) {
  EXPECT_EQ(startDiscovery("", "5060", "127.0.0.1", "a", "b"), kDiscoveryNotPossible);
}

// Fails if a real SIP server's 200 OK (Call-ID echoed by sipp) is not taken as an answer.
TEST(SIPOptionsProbe, SippAnsweringOptionsGives3028) {
  siptest::SippPeer sipp(siptest::sippScenario());
  ASSERT_TRUE(sipp.running()) << "sipp (package sip-tester) could not be started";
  EXPECT_EQ(probe(sipp.port()), kDiscoveryAnswered);
}

// Fails if an ICMP port-unreachable is not turned into 3029 (or hangs the probe).
TEST(SIPOptionsProbe, ClosedPortGives3029) {
  EXPECT_EQ(probe(siptest::freeUdpPort()), kDiscoveryUnreachable);
}

// Fails if a name that cannot be resolved escapes as an exception or reports success.
TEST(SIPOptionsProbe, UnresolvableHostGives3029) {
  EXPECT_EQ(probe(5060, "no-such-host.invalid"), kDiscoveryUnreachable);
}

struct PeerCase {
  const char* name;
  UdpPeer::Responder responder;
  bool replyFromOtherPort;
  int status;
  std::size_t datagrams;
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

class SIPOptionsPeer : public ::testing::TestWithParam<PeerCase> {};

// Fails if a datagram that is not this request's answer (silence, another Call-ID, not SIP, from
// another port) counts as reachability, or if the retries and their bytes are wrong.
TEST_P(SIPOptionsPeer, OnlyTheRequestsAnswerCounts) {
  const PeerCase& c = GetParam();
  UdpPeer peer(c.responder, c.replyFromOtherPort);
  EXPECT_EQ(probe(peer.port()), c.status);
  std::vector<std::string> requests = peer.requests();
  ASSERT_EQ(requests.size(), c.datagrams);
  for (const std::string& r : requests) EXPECT_EQ(r, requests.front());
  // The bytes sent are the layout, with the probe's own random number and time of day.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(requests.front(), m,
                                std::regex("Call-Id: ([0-9]+)_Tellurion-AutoDisc([0-9]+)\r\n")));
  EXPECT_EQ(requests.front(),
            buildOptionsRequest("127.0.0.1", "127.0.0.1", "Tellurion-AutoDisc", "sipHost",
                                static_cast<uint32_t>(std::stoul(m[2])),
                                static_cast<uint32_t>(std::stoul(m[1]))));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SIPOptionsPeer,
    ::testing::Values(
        PeerCase{"answer", siptest::okAnswerTo, false, kDiscoveryAnswered, 1},
        PeerCase{"silent", {}, false, kDiscoveryUnreachable, 3},
        PeerCase{"otherCallId",
                 [](const std::string&) {
                   return std::string("SIP/2.0 200 OK\r\nCall-ID: 1_other\r\n\r\n");
                 },
                 false, kDiscoveryUnreachable, 3},
        PeerCase{"notSip", [](const std::string& r) { return "HTTP/1.1 200 OK\r\n" + r; }, false,
                 kDiscoveryUnreachable, 3},
        PeerCase{"otherPort", siptest::okAnswerTo, true, kDiscoveryUnreachable, 3}),
    [](const ::testing::TestParamInfo<PeerCase>& param) { return std::string(param.param.name); });

// Fails if a second probe reuses the first one's branch, tag and Call-Id, or keeps its done flag.
TEST(SIPOptionsProbe, SecondProbeSendsFreshRequest) {
  UdpPeer peer(siptest::okAnswerTo);
  EXPECT_EQ(probe(peer.port()), kDiscoveryAnswered);
  EXPECT_EQ(probe(peer.port()), kDiscoveryAnswered);
  std::vector<std::string> requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(siptest::callIdOf(requests[0]), siptest::callIdOf(requests[1]));
  std::regex branch("branch=(z9hG4bK34[0-9]+);");
  std::smatch first, second;
  ASSERT_TRUE(std::regex_search(requests[0], first, branch));
  ASSERT_TRUE(std::regex_search(requests[1], second, branch));
  EXPECT_NE(first[1].str(), second[1].str());
}

}  // namespace
