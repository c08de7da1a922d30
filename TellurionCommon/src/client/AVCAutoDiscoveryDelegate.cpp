/*
 * Turns a callee text into a host and port, starts the engine's auto-discovery there, and reacts
 * to its events: success places the call with tunnel mode off, failure reports status 3029 to the
 * page, and a UDP probe event runs startDiscovery on port 5060 and then does one or the other.
 * setEngine must come before performAutoDiscovery, which otherwise stores the callee and returns
 * 0. The client, discovery, dispatch and callee are shared under mMutex and copied out before use,
 * so no lock is held while the engine or the page runs. Engine callbacks pass through mGate, which
 * the destructor closes before it drops its members.
 */
#include "AVCAutoDiscoveryDelegate.h"

#include "AutoDiscoveryUtility.h"
#include "TLLogger.h"

#include <exception>

namespace {
constexpr const char* kLogCategory = "autodisc";
constexpr const char* kDiscoveryPort = "5061";
constexpr const char* kProbePort = "5060";
constexpr const char* kProbeLocalAddress = "127.0.0.1";
constexpr const char* kProbeFromUser = "Tellurion-AutoDisc";
constexpr const char* kProbeToUser = "sipHost";
constexpr int kStatusUnreachable = 3029;
}  // namespace

AVCAutoDiscoveryDelegate::AVCAutoDiscoveryDelegate() { TL_INFO_LOG(kLogCategory, ""); }

AVCAutoDiscoveryDelegate::~AVCAutoDiscoveryDelegate() {
  TL_INFO_LOG(kLogCategory, "");
  // Waits for a discovery event in progress; the engine may outlive us and keep the callback.
  mGate->close();
  std::lock_guard<std::mutex> lock(mMutex);
  mAVCClient.reset();
  mAutoDiscovery.reset();
  mAVCDispatch.reset();
  mCallee.clear();
}

void AVCAutoDiscoveryDelegate::setEngine(std::shared_ptr<AVCClient> client,
                                         std::shared_ptr<IAutoDiscovery> discovery) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mAVCClient = client;
    mAutoDiscovery = discovery;
  }
  // The callback holds its own shared_ptr to the gate, so the gate stays alive as long as the
  // engine keeps the callback; `this` is touched only inside gate->run.
  std::shared_ptr<CallbackGate> gate = mGate;
  discovery->setAutoDiscoveryCallback(
      [gate, this](const TLRN_AVC_Event& event, AVCEventParam* param) {
        gate->run([&] { onAutoDiscoveryEvent(event, param); });
      });
}

void AVCAutoDiscoveryDelegate::setAVCDispatch(std::shared_ptr<IAVCCallbackDispatch> dispatch) {
  if (!dispatch) throw std::invalid_argument("avcDispatch");
  std::lock_guard<std::mutex> lock(mMutex);
  mAVCDispatch = std::move(dispatch);
}

AVCAutoDiscoveryDelegate::Destination AVCAutoDiscoveryDelegate::destinationOf(
    const std::string& callee, const std::string& defaultPort) {
  Destination d;
  // The first '@' splits off the user part.
  std::size_t at = callee.find('@');
  d.address = at == std::string::npos ? callee : callee.substr(at + 1);
  d.host = d.address;
  d.port = defaultPort;
  std::size_t colon = d.address.find(':');
  if (colon != std::string::npos) {
    d.host = d.address.substr(0, colon);
    std::string rest = d.address.substr(colon + 1);
    // "host:port", "host:port:x" and "host:port;transport=udp" (SIP URI parameters) all name
    // the port; only an empty one means the default.
    std::string port = rest.substr(0, rest.find_first_of(":;"));
    if (!port.empty()) d.port = port;
  }
  return d;
}

int AVCAutoDiscoveryDelegate::performAutoDiscovery(std::string callee) {
  TL_DEBUG_LOG(kLogCategory, "Performing auto discovery: " << callee);
  if (callee.empty()) throw std::invalid_argument("callee");
  std::shared_ptr<IAutoDiscovery> discovery;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // The callee is stored before the engine check because the event handlers dial mCallee, and an
    // event can arrive as soon as startAutoDiscovery runs.
    mCallee = callee;
    discovery = mAutoDiscovery;
  }
  Destination d = destinationOf(callee, kDiscoveryPort);
  TL_INFO_LOG(kLogCategory, "Destination address = " << d.address);
  if (!discovery) return 0;
  return discovery->startAutoDiscovery(d.host, d.port);
}

void AVCAutoDiscoveryDelegate::onAutoDiscoveryEvent(const TLRN_AVC_Event& event,
                                                    AVCEventParam* /*param*/) {
  // A page callback that throws must not end the engine event thread.
  try {
    // Only these three events are acted on; any other is ignored.
    switch (event) {
      case TLRN_AVC_AUTODISCOVERY_SUCCESS:
        onAutoDiscoverySuccess();
        break;
      case TLRN_AVC_AUTODISCOVERY_FAILURE:
        reportUnreachable();
        break;
      case TLRN_AVC_AUTODISCOVERY_UDP_PROBE:
        doSipUdpAutoDiscovery();
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    TL_ERROR_LOG(kLogCategory, "Exception handling discovery event " << static_cast<int>(event)
                                                                      << ": " << e.what());
  } catch (...) {
    TL_ERROR_LOG(kLogCategory,
                 "Unknown exception handling discovery event " << static_cast<int>(event));
  }
}

void AVCAutoDiscoveryDelegate::reportUnreachable() {
  std::shared_ptr<IAVCCallbackDispatch> dispatch;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    dispatch = mAVCDispatch;
  }
  // Nothing is reported when no dispatch has been set.
  if (dispatch) dispatch->callStatus(kStatusUnreachable, -1);
}

int AVCAutoDiscoveryDelegate::onAutoDiscoverySuccess() {
  std::shared_ptr<AVCClient> client;
  std::string callee;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    client = mAVCClient;
    callee = mCallee;
  }
  TL_INFO_LOG(kLogCategory,
              "Auto discovery successful: Calling with: " << callee);
  // Without a client the success is only logged; the result is 0 either way.
  if (client) {
    client->setTunnelMode(false);
    client->startCall(callee);
  }
  return 0;
}

int AVCAutoDiscoveryDelegate::doSipUdpAutoDiscovery() {
  std::string callee;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    callee = mCallee;
  }
  // Example: callee "bob@srv:5070" probes "srv" on port "5070", and "bob@srv" probes it on 5060,
  // from the local address as kProbeFromUser to kProbeToUser.
  Destination d = destinationOf(callee, kProbePort);
  int status = startDiscovery(d.host, d.port, kProbeLocalAddress, kProbeFromUser, kProbeToUser);
  TL_INFO_LOG(kLogCategory, "Performing Auto-Discovery ... complete");
  // Every status other than kStatusUnreachable leads to placing the call.
  if (status == kStatusUnreachable) {
    reportUnreachable();
  } else {
    onAutoDiscoverySuccess();
  }
  return status;
}
