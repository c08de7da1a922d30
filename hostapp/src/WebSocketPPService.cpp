#include "WebSocketPPService.h"

#include "TLLogger.h"

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <new>
#include <set>
#include <sstream>

namespace {
constexpr const char* kCategory = "ws";
constexpr uint16_t kCloseNormal = 1000;
constexpr const char* kCloseReason = "End of session";
constexpr std::size_t kMaxIncomingMessageBytes = 64u << 10;

using Server = websocketpp::server<websocketpp::config::asio>;
using ConnectionPtr = Server::connection_ptr;
using WeakConnection = std::weak_ptr<Server::connection_type>;
using Handle = websocketpp::connection_hdl;

// "category:number, message", the way every error of this service is logged.
template <class ErrorCode>
std::string describe(const ErrorCode& ec) {
  std::ostringstream text;
  text << ec.category().name() << ":" << ec.value() << ", " << ec.message();
  return text.str();
}

ConnectionPtr connectionOf(const Handle& handle) {
  // Both endpoints share one configuration, so a handle of either casts to the same type.
  return std::static_pointer_cast<Server::connection_type>(handle.lock());
}

enum class LoopState { NotStarted, Running, Ended };
}  // namespace

struct WebSocketPPService::Impl {
  explicit Impl(uint16_t requested) : requestedPort(requested) {}

  void configure(Server& server);
  void onOpen(Handle handle);
  void onClose(Handle handle);
  void onMessage(Handle handle, Server::message_ptr message);
  void deliver(const WeakConnection& target, const std::shared_ptr<const std::string>& frame);
  void shutdown();
  void noteDrop(std::size_t size);

  // The loop outlives both endpoints, which only borrow it.
  boost::asio::io_context io;
  Server v4;
  Server v6;
  const uint16_t requestedPort;
  std::atomic<uint16_t> boundPort{0};

  std::mutex handleMutex;
  WeakConnection newest;  // guarded by handleMutex

  // Every open connection, so that stop() can close them all and the loop can end. Touched only
  // where the sockets are: on the loop thread, or on the owner's thread once no loop runs.
  std::set<Handle, std::owner_less<Handle>> open;

  // Bytes handed to the loop and not yet passed to a connection.
  std::atomic<std::size_t> queuedBytes{0};
  // True from the first dropped frame of a burst until a frame goes through again; keeps the
  // log to one line per burst.
  std::atomic<bool> dropping{false};
  std::atomic<bool> shutdownDone{false};

  std::mutex loopMutex;
  std::condition_variable loopEnded;
  LoopState loopState = LoopState::NotStarted;  // guarded by loopMutex
};

void WebSocketPPService::Impl::configure(Server& server) {
  // The access log would write to standard output, which is the browser's pipe in this program.
  server.clear_access_channels(websocketpp::log::alevel::all);
  server.get_alog().set_ostream(&std::cerr);
  server.get_elog().set_ostream(&std::cerr);
  // Only real failures: the library's informational lines about every closing socket would fill
  // the browser's log; our own lines in the log file tell the story.
  server.set_error_channels(websocketpp::log::elevel::warn | websocketpp::log::elevel::rerror |
                            websocketpp::log::elevel::fatal);
  server.clear_error_channels(websocketpp::log::elevel::info | websocketpp::log::elevel::library |
                              websocketpp::log::elevel::devel);
  websocketpp::lib::error_code ignored;
  server.init_asio(&io, ignored);
  server.set_reuse_addr(true);
  // Pages send nothing the host uses and each message is logged whole: keep one message small.
  server.set_max_message_size(kMaxIncomingMessageBytes);
  server.set_open_handler([this](Handle handle) { onOpen(std::move(handle)); });
  server.set_close_handler([this](Handle handle) { onClose(std::move(handle)); });
  server.set_message_handler(
      [this](Handle handle, Server::message_ptr message) { onMessage(std::move(handle), message); });
}

void WebSocketPPService::Impl::onOpen(Handle handle) {
  TL_DEBUG_LOG(kCategory, "");
  ConnectionPtr connection = connectionOf(handle);
  if (!connection) return;
  TL_INFO_LOG(kCategory, "Connection from " << connection->get_remote_endpoint() << ", origin: "
                                            << connection->get_origin()
                                            << ", resource: " << connection->get_resource());
  open.insert(handle);
  std::lock_guard<std::mutex> lock(handleMutex);
  newest = connection;
}

void WebSocketPPService::Impl::onClose(Handle handle) {
  TL_DEBUG_LOG(kCategory, "Websocket onClose");
  open.erase(handle);
}

void WebSocketPPService::Impl::onMessage(Handle, Server::message_ptr message) {
  TL_DEBUG_LOG(kCategory, "onMessage: " << static_cast<int>(message->get_opcode()) << ", "
                                        << message->get_payload());
}

void WebSocketPPService::Impl::noteDrop(std::size_t size) {
  if (!dropping.exchange(true)) {
    TL_WARN_LOG(kCategory, "Client reads slower than frames arrive; dropping frames (first: "
                               << size << " bytes) until it catches up");
  }
}

void WebSocketPPService::Impl::deliver(const WeakConnection& target,
                                       const std::shared_ptr<const std::string>& frame) {
  const std::size_t size = frame->size();
  queuedBytes.fetch_sub(size);
  ConnectionPtr connection = target.lock();
  if (!connection) return;  // that connection ended meanwhile: dropped like any late frame
  const std::size_t buffered = connection->get_buffered_amount();
  // One frame always fits an empty buffer, however large.
  if (buffered > 0 && buffered + size > kMaxBufferedBytes) {
    noteDrop(size);
    return;
  }
  websocketpp::lib::error_code ec;
  try {
    ec = connection->send(*frame, websocketpp::frame::opcode::text);
  } catch (const std::bad_alloc&) {
    TL_INFO_LOG(kCategory, "Error in allocation of memory for sending message");
    return;
  }
  if (ec) {
    TL_INFO_LOG(kCategory, "Error sending the message. " << describe(ec));
    return;
  }
  dropping.store(false);
}

void WebSocketPPService::Impl::shutdown() {
  try {
    websocketpp::lib::error_code ec;
    v4.stop_listening(ec);
    if (v6.is_listening()) {
      websocketpp::lib::error_code ignored;
      v6.stop_listening(ignored);
    }
    ConnectionPtr connection;
    {
      std::lock_guard<std::mutex> lock(handleMutex);
      connection = newest.lock();
    }
    if (connection) {
      TL_DEBUG_LOG(kCategory, "Closing existing connection handle: " << describe(ec));
      if (!ec) connection->close(kCloseNormal, kCloseReason, ec);
    } else {
      TL_DEBUG_LOG(kCategory, "No connection handle");
    }
    TL_INFO_LOG(kCategory, "After websocket service stop: " << describe(ec));
    // Older connections would keep the loop (and with it this object) alive: close them too.
    for (const Handle& handle : open) {
      ConnectionPtr older = connectionOf(handle);
      if (!older || older == connection) continue;
      websocketpp::lib::error_code ignored;
      older->close(kCloseNormal, kCloseReason, ignored);
    }
  } catch (const websocketpp::exception& e) {
    TL_ERROR_LOG(kCategory, e.what());
  }
  shutdownDone.store(true);
}

WebSocketPPService::WebSocketPPService(std::string name, uint16_t port)
    : AbstractWorkerService(std::move(name)), mImpl(std::make_unique<Impl>(port)) {}

WebSocketPPService::~WebSocketPPService() {
  TL_DEBUG_LOG(kCategory, "Destroy Websocket Service");
  bool mayRun = false;
  {
    std::lock_guard<std::mutex> lock(mImpl->loopMutex);
    mayRun = mImpl->loopState != LoopState::Ended;
  }
  // The worker calls doWork() on this object; it must be over before the members go.
  if (mayRun) stop();
}

uint16_t WebSocketPPService::port() const { return mImpl->boundPort.load(); }

void WebSocketPPService::start() {
  TL_DEBUG_LOG(kCategory, "Websocket service start");
  std::lock_guard<std::mutex> lock(mServiceMutex);
  AbstractWorkerService::start();
  try {
    mImpl->configure(mImpl->v4);
    mImpl->configure(mImpl->v6);

    websocketpp::lib::error_code ec;
    mImpl->v4.listen(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), mImpl->requestedPort),
        ec);
    if (ec) {
      TL_ERROR_LOG(kCategory, "Error listening on the port...returning: " << describe(ec));
      return;
    }
    boost::system::error_code portError;
    const uint16_t bound = mImpl->v4.get_local_endpoint(portError).port();
    mImpl->boundPort.store(bound);

    websocketpp::lib::error_code v6Error;
    mImpl->v6.listen(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v6::loopback(), bound), v6Error);
    if (v6Error) {
      // A machine without IPv6 still serves pages over 127.0.0.1.
      TL_WARN_LOG(kCategory, "Not listening on [::1]:" << bound << ": " << describe(v6Error));
    } else {
      mImpl->v6.start_accept(v6Error);
      if (v6Error) {
        TL_ERROR_LOG(kCategory,
                     "Error starting to accept connections...returning: " << describe(v6Error));
      }
    }

    mImpl->v4.start_accept(ec);
    if (ec) {
      TL_ERROR_LOG(kCategory, "Error starting to accept connections...returning: " << describe(ec));
    }
    TL_INFO_LOG(kCategory, "After websocket service start: " << describe(ec));
  } catch (const websocketpp::exception& e) {
    TL_ERROR_LOG(kCategory, e.what());
  }
}

void WebSocketPPService::doWork() {
  TL_DEBUG_LOG(kCategory, "Websocket do work service");
  {
    std::lock_guard<std::mutex> lock(mImpl->loopMutex);
    if (mImpl->loopState != LoopState::NotStarted) return;  // stopped before the loop began
    mImpl->loopState = LoopState::Running;
  }
  try {
    mImpl->io.run();
  } catch (const std::exception& e) {
    TL_ERROR_LOG(kCategory, "Websocket event loop failed: " << e.what());
  }
  // Notified under the lock: once the owner sees Ended it may destroy mImpl at once.
  std::lock_guard<std::mutex> lock(mImpl->loopMutex);
  mImpl->loopState = LoopState::Ended;
  mImpl->loopEnded.notify_all();
}

void WebSocketPPService::receiveMessage(const std::string& text) {
  std::lock_guard<std::mutex> lock(mServiceMutex);
  WeakConnection target;
  {
    std::lock_guard<std::mutex> handleLock(mImpl->handleMutex);
    if (mImpl->newest.expired()) return;  // no page, or the newest one has gone: dropped silently
    target = mImpl->newest;
  }
  const std::size_t size = text.size();
  const std::size_t queued = mImpl->queuedBytes.load();
  if (queued > 0 && queued + size > kMaxBufferedBytes) {
    mImpl->noteDrop(size);
    return;
  }
  try {
    auto frame = std::make_shared<const std::string>(text);
    mImpl->queuedBytes.fetch_add(size);
    Impl* impl = mImpl.get();
    boost::asio::post(mImpl->io, [impl, target, frame] { impl->deliver(target, frame); });
  } catch (const std::bad_alloc&) {
    TL_INFO_LOG(kCategory, "Error in allocation of memory for sending message");
  }
}

void WebSocketPPService::sendMessage(const std::string&) {
  TL_ERROR_LOG(kCategory, "sendMessage not supported for WebSocketPPService");
}

void WebSocketPPService::stop() {
  TL_DEBUG_LOG(kCategory, "Websocket service stop");
  std::lock_guard<std::mutex> lock(mServiceMutex);
  bool onLoop = false;
  {
    std::lock_guard<std::mutex> loopLock(mImpl->loopMutex);
    if (mImpl->loopState == LoopState::Running) {
      Impl* impl = mImpl.get();
      boost::asio::post(mImpl->io, [impl] { impl->shutdown(); });
      onLoop = true;
    } else {
      // No loop runs now, and none will: the sockets are ours to close on this thread.
      mImpl->loopState = LoopState::Ended;
    }
  }
  if (!onLoop) mImpl->shutdown();

  AbstractWorkerService::stop();

  {
    std::unique_lock<std::mutex> loopLock(mImpl->loopMutex);
    if (mImpl->loopState == LoopState::Running) {
      // A peer that does not finish the closing handshake must not keep the loop (and with it
      // this object's sockets) alive past the owner's shutdown.
      TL_WARN_LOG(kCategory, "Websocket event loop still busy; stopping it");
      mImpl->io.stop();
      mImpl->loopEnded.wait(loopLock, [this] { return mImpl->loopState == LoopState::Ended; });
    }
  }
  // The loop ended on its own before it reached the posted shutdown.
  if (!mImpl->shutdownDone.load()) mImpl->shutdown();
  std::lock_guard<std::mutex> handleLock(mImpl->handleMutex);
  mImpl->newest.reset();
}
