#include "AutoDiscoveryUtility.h"

#include "TLLogger.h"
#include "ThreadSignalStack.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr const char* kLogCategory = "autodisc";
constexpr int kMaxAttempts = 3;
constexpr std::chrono::seconds kAttemptPause{1};
constexpr std::size_t kReceiveBufferBytes = 4096;  // one SIP answer over UDP fits in it
constexpr const char* kAnswerStart = "SIP/2.0 ";

// Shared by the sender and the receiver of one probe. The sender writes the status word only
// through the receiver's conclusions, but reads it after each pause, so both must see each
// other's latest write.
std::atomic<int> discoveryStatus{0};
std::atomic<bool> discoveryDone{false};

// The probe's socket and the event loop that the receiver runs for it. The sender sends with
// synchronous calls; the receiver owns the one asynchronous receive; closing goes through the
// receiver's loop so that the socket is never closed under a running operation.
struct ProbeSocket {
  asio::io_context context;
  udp::socket socket{context};
  // Set by the receiver once its receive is started; the sender waits for it so that the
  // receiver's set-up of the socket happens before the sender's next send.
  std::promise<void> receiveStarted;
};

// The value of a header of a SIP message (name compared without case; the compact form of
// Call-ID is "i"), or nothing when the message lacks it.
std::optional<std::string> sipHeaderValue(const std::string& message, const std::string& name,
                                          const std::string& compactName) {
  std::istringstream lines(message);
  std::string line;
  std::getline(lines, line);  // the start line
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;  // end of the headers
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string header = boost::algorithm::to_lower_copy(
        boost::algorithm::trim_copy(line.substr(0, colon)));
    if (header == name || header == compactName) {
      return boost::algorithm::trim_copy(line.substr(colon + 1));
    }
  }
  return std::nullopt;
}

std::optional<std::string> callIdOf(const std::string& message) {
  return sipHeaderValue(message, "call-id", "i");
}

// A SIP answer to our request: a status line first, and the request's Call-ID.
bool isAnswerTo(const std::string& reply, const std::string& request) {
  if (!boost::algorithm::starts_with(reply, kAnswerStart)) return false;
  std::optional<std::string> expected = callIdOf(request);
  std::optional<std::string> actual = callIdOf(reply);
  return expected && actual && *expected == *actual;
}

}  // namespace

// The receiver: waits for one datagram and concludes the probe from it, or from its error.
static void doResponse(std::shared_ptr<ProbeSocket> probe, udp::endpoint destination,
                       std::string request) {
  bool started = false;
  try {
    TL_INFO_LOG(kLogCategory, "Waiting for response ...");
    std::array<char, kReceiveBufferBytes> buffer{};
    udp::endpoint sender(asio::ip::address_v4::any(), 0);
    boost::system::error_code result;
    std::size_t received = 0;
    bool completed = false;
    probe->socket.async_receive_from(
        asio::buffer(buffer), sender,
        [&](const boost::system::error_code& ec, std::size_t bytes) {
          result = ec;
          received = bytes;
          completed = true;
        });
    started = true;
    probe->receiveStarted.set_value();
    probe->context.run();

    const std::string destAddress = destination.address().to_string();
    if (!completed || result == asio::error::operation_aborted) {
      TL_INFO_LOG(kLogCategory, "Socket is closed..returning from doResponse() "
                                    << asio::error::operation_aborted);
      return;
    }
    if (result) {
      // An ICMP port-unreachable answer to an earlier send shows here as a refused connection.
      TL_INFO_LOG(kLogCategory, "ICMP Error, EC=" << result.value());
      if (sender.address().to_string() == destAddress ||
          sender.address() == asio::ip::address_v4::any()) {
        // The socket is connected to the destination, so an error can only come from it.
        TL_INFO_LOG(kLogCategory, "Remote port not open on Server" << destAddress);
      } else {
        TL_INFO_LOG(kLogCategory, sender.address().to_string()
                                      << " has rejected the UDP Packet, TUNNELLING ON");
      }
      discoveryStatus = kDiscoveryUnreachable;
      discoveryDone = true;
      return;
    }

    std::string reply(buffer.data(), received);
    TL_INFO_LOG(kLogCategory, "Response Received:..... \n" << reply);
    if (sender != destination) {
      TL_INFO_LOG(kLogCategory, "Response from unexpected sender = " << sender.address().to_string()
                                                                     << ":" << sender.port());
      return;
    }
    if (!isAnswerTo(reply, request)) {
      TL_INFO_LOG(kLogCategory, "Response is not an answer to the request, ignored");
      return;
    }
    TL_INFO_LOG(kLogCategory, "Response from correct sender = " << destAddress);
    discoveryStatus = kDiscoveryAnswered;
    discoveryDone = true;
  } catch (const std::exception& e) {
    TL_ERROR_LOG(kLogCategory, "Exception: " << e.what());
    discoveryStatus = kDiscoveryNotPossible;
    if (!started) probe->receiveStarted.set_value();
  }
}

namespace {

// Ends the probe's receiver on every way out of the sender, also when a send fails after the
// receiver was started: closes the socket inside the receiver's loop (which ends a pending
// receive) and joins the receiver.
class ReceiverGuard {
 public:
  explicit ReceiverGuard(std::shared_ptr<ProbeSocket> probe) : mProbe(std::move(probe)) {}
  ReceiverGuard(const ReceiverGuard&) = delete;
  ReceiverGuard& operator=(const ReceiverGuard&) = delete;

  void start(udp::endpoint destination, std::string request) {
    std::future<void> started = mProbe->receiveStarted.get_future();
    mThread = tl::platform::startThread<std::thread>(doResponse, mProbe, destination, std::move(request));
    started.wait();
  }

  void finish() {
    discoveryDone = true;
    if (mThread.joinable()) {
      // A raw pointer: a handler owning the probe would keep its own loop alive for ever
      // when the loop has already ended and the handler never runs.
      ProbeSocket* probe = mProbe.get();
      asio::post(probe->context, [probe] {
        boost::system::error_code ignored;
        probe->socket.close(ignored);
      });
      mThread.join();
    }
    boost::system::error_code ignored;
    mProbe->socket.close(ignored);
  }

  ~ReceiverGuard() { finish(); }

 private:
  std::shared_ptr<ProbeSocket> mProbe;
  std::thread mThread;
};

}  // namespace

int doRequest(std::string destAddress, std::string destPort, std::string localAddress,
              std::string fromUser, std::string toUser) {
  try {
    udp::endpoint destination;
    {
      asio::io_context resolverContext;
      udp::resolver resolver(resolverContext);
      auto results = resolver.resolve(udp::v4(), destAddress, destPort);
      if (results.empty()) throw std::runtime_error("no IPv4 address for " + destAddress);
      destination = results.begin()->endpoint();
    }
    TL_INFO_LOG(kLogCategory, "destIP: " << destination.address().to_string());

    auto probe = std::make_shared<ProbeSocket>();
    probe->socket.open(udp::v4());
    // Connected, so the kernel passes on only datagrams from the destination and reports its
    // ICMP port-unreachable answer as an error of the receive.
    probe->socket.connect(destination);

    const std::string request = buildOptionsRequest(destAddress, localAddress, fromUser, toUser);
    ReceiverGuard receiver(probe);
    for (int i = 0; i < kMaxAttempts; ++i) {
      TL_INFO_LOG(kLogCategory, "Sending: With retryCount= " << i);
      TL_INFO_LOG(kLogCategory, "Sending: " << request);
      TL_INFO_LOG(kLogCategory, "Socket is open, sending the request");
      probe->socket.send(asio::buffer(request));
      if (i == 0) receiver.start(destination, request);
      std::this_thread::sleep_for(kAttemptPause);
      if (discoveryStatus != kDiscoveryUnreachable || discoveryDone) break;
    }
    receiver.finish();
  } catch (const std::exception& e) {
    TL_ERROR_LOG(kLogCategory, "Exception: " << e.what());
  }
  return discoveryStatus;
}

int startDiscovery(std::string destAddress, std::string destPort, std::string localAddress,
                   std::string fromUser, std::string toUser) {
  if (destAddress.empty()) {
    discoveryStatus = kDiscoveryNotPossible;
    TL_ERROR_LOG(kLogCategory, "Destination Address is empty returing error");
    return kDiscoveryNotPossible;
  }
  discoveryStatus = kDiscoveryUnreachable;
  discoveryDone = false;
  try {
    std::thread sender =
        tl::platform::startThread<std::thread>(doRequest, destAddress, destPort, localAddress, fromUser, toUser);
    sender.join();
  } catch (const std::exception& e) {
    TL_ERROR_LOG(kLogCategory, "Exception: " << e.what());
  }
  return discoveryStatus;
}

std::string buildOptionsRequest(const std::string& host, const std::string& localAddress,
                                const std::string& fromUser, const std::string& toUser,
                                uint32_t randomNumber, uint32_t timeOfDayMillis) {
  const std::string crlf = "\r\n";
  const std::string r = std::to_string(randomNumber);
  std::string request;
  request += "OPTIONS sip:" + toUser + "@" + host + ";transport=udp SIP/2.0" + crlf;
  // The rport value is fixed whatever local port the socket takes; servers answer to the
  // datagram's source anyway.
  request += "Via: SIP/2.0/UDP " + localAddress + ";branch=z9hG4bK34" + r + ";rport=8579" + crlf;
  request += "From: <sip:" + fromUser + "@" + localAddress + ">;tag=abcd" + r + crlf;
  request += "To: <sip:" + toUser + "@" + host + ">" + crlf;
  request += "Cseq: 1 OPTIONS" + crlf;
  request += "Call-Id: " + std::to_string(timeOfDayMillis) + "_" + fromUser + r + crlf;
  request += "Contact: <sip:" + fromUser + "@" + host + ">" + crlf;
  request += "Max-Forwards: 70" + crlf;
  request += "Content-Type: application/sdp" + crlf;
  request += "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE" + crlf;
  request += "Accept: application/sdp" + crlf;
  request += "Accept-Encoding: gzip" + crlf;
  request += "Accept-Language: en" + crlf;
  request += "Content-Length: 0" + crlf;
  request += crlf;
  return request;
}

std::string buildOptionsRequest(const std::string& host, const std::string& localAddress,
                                const std::string& fromUser, const std::string& toUser) {
  return buildOptionsRequest(host, localAddress, fromUser, toUser,
                             static_cast<uint32_t>(generateRandomNumber()),
                             static_cast<uint32_t>(getTimeOfDayMillis()));
}

int generateRandomNumber() {
  static std::mutex generatorMutex;
  static std::mt19937 generator(static_cast<std::mt19937::result_type>(std::time(nullptr)));
  std::normal_distribution<double> distribution(0.0, 1.0);
  double z;
  {
    std::lock_guard<std::mutex> lock(generatorMutex);
    z = distribution(generator);
  }
  // Clamped so that the conversion to a 32-bit integer (and its absolute value) stays defined.
  constexpr double kLimit = 2147483647.0;
  double scaled = std::clamp(std::trunc(z * 1e8), -kLimit, kLimit);
  return std::abs(static_cast<int32_t>(scaled));
}

int getTimeOfDayMillis() {
  auto now = boost::posix_time::microsec_clock::local_time();
  return static_cast<int>(now.time_of_day().total_milliseconds());
}
