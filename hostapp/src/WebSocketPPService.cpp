#include "WebSocketPPService.h"

#include "LibraryLogStream.h"
#include "LogThrottle.h"
#include "OriginAllowList.h"
#include "PageMessage.h"
#include "TLLogger.h"
#include "TLSystemUtility.h"

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

namespace {
constexpr const char* kCategory = "ws";
constexpr uint16_t kCloseNormal = 1000;
constexpr const char* kCloseReason = "End of session";
// Pages send nothing the host uses: a larger message is dropped (the connection stays), and only
// this much of one is ever held in memory.
constexpr std::size_t kMaxIncomingMessageBytes = 64u << 10;
// The library reserves a frame's declared length before its bytes arrive; a frame declaring more
// than this closes the connection (1009), the one size no page message can have.
constexpr std::size_t kMaxIncomingFrameBytes = 64u << 20;
// Lines about page messages: enough to see what a page does, too few for a page to fill the disk.
constexpr std::size_t kPageMessageLinesPerSecond = 5;
// When accepting fails (descriptors or memory exhausted), the next try waits this long instead
// of spinning on the same failure.
constexpr std::chrono::milliseconds kAcceptRetryDelay{200};
constexpr const char* kOriginListFile = "media-origins";

// WebSocket++'s asio configuration with our message type, which keeps only the start of
// oversized page messages.
struct MediaSocketConfig : websocketpp::config::asio {
  typedef MediaSocketConfig type;
  typedef PageMessage<websocketpp::message_buffer::alloc::con_msg_manager, kMaxIncomingMessageBytes>
      message_type;
  typedef websocketpp::message_buffer::alloc::con_msg_manager<message_type> con_msg_manager_type;
  typedef websocketpp::message_buffer::alloc::endpoint_msg_manager<con_msg_manager_type>
      endpoint_msg_manager_type;
  static constexpr std::size_t max_message_size = kMaxIncomingFrameBytes;
};

using Server = websocketpp::server<MediaSocketConfig>;
using Message = MediaSocketConfig::message_type;
using MessagePtr = Message::ptr;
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

// Payload buffers of sent frames, kept for the next frames: a frame then costs no allocation of
// its size, and the heap does not shrink and regrow by a frame for every frame that is built on
// a media thread and freed on the loop thread. Any thread.
class FrameBufferPool {
 public:
  // Enough for the frames in flight at a page's normal pace (a few dozen 60 KB preview frames);
  // more would only hold memory after a burst, which kMaxBufferedBytes bounds anyway.
  static constexpr std::size_t kMaxPooledBytes = 8u << 20;
  // A buffer that once held a huge key frame is given back to the system, not kept.
  static constexpr std::size_t kMaxKeptBufferBytes = 1u << 20;

  std::string take() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFree.empty()) return std::string();
    std::string buffer = std::move(mFree.back());
    mFree.pop_back();
    mPooledBytes -= buffer.capacity();
    return buffer;
  }

  void giveBack(std::string buffer) {
    const std::size_t capacity = buffer.capacity();
    if (capacity > kMaxKeptBufferBytes) return;
    std::lock_guard<std::mutex> lock(mMutex);
    if (mPooledBytes + capacity > kMaxPooledBytes) return;
    mPooledBytes += capacity;
    mFree.push_back(std::move(buffer));
  }

 private:
  std::mutex mMutex;
  std::vector<std::string> mFree;  // guarded by mMutex
  std::size_t mPooledBytes = 0;    // guarded by mMutex: the capacity held in mFree
};

// True when every byte is below 0x80. Such text is valid UTF-8 as it stands, which spares the
// library's byte-by-byte check; media frames (JSON with digits and Base64) always are.
bool isAscii(const std::string& text) {
  const char* bytes = text.data();
  const std::size_t size = text.size();
  uint64_t any = 0;
  std::size_t i = 0;
  for (; i + sizeof any <= size; i += sizeof any) {
    uint64_t word = 0;
    std::memcpy(&word, bytes + i, sizeof word);
    any |= word;
  }
  for (; i < size; ++i) any |= static_cast<unsigned char>(bytes[i]);
  return (any & 0x8080808080808080ull) == 0;
}

// The text as one message for the library, its buffer taken from `pool` and given back there
// once the library has written it. Plain ASCII text is framed here, ready for the wire (a
// server's frames carry no mask); other text is left to the library, which checks its UTF-8
// and refuses it when invalid.
MessagePtr textFrame(const std::string& text, const std::shared_ptr<FrameBufferPool>& pool) {
  std::string payload = pool->take();
  payload.assign(text);
  MessagePtr message(new Message(Message::con_msg_man_ptr()), [pool](Message* done) {
    pool->giveBack(done->take_payload());
    delete done;
  });
  message->set_opcode(websocketpp::frame::opcode::text);
  if (isAscii(payload)) {
    const uint64_t size = payload.size();
    message->set_header(websocketpp::frame::prepare_header(
        websocketpp::frame::basic_header(websocketpp::frame::opcode::text, size, true, false),
        websocketpp::frame::extended_header(size)));
    message->set_prepared(true);
  }
  message->set_payload(std::move(payload));
  return message;
}
}  // namespace

struct WebSocketPPService::Impl {
  explicit Impl(uint16_t requested) : requestedPort(requested) {}

  void configure(Server& server, LibraryLogStream& errorLog);
  bool onValidate(Handle handle);
  // Asks for the next connection; answers the error of that request (none when the server no
  // longer listens), which it has logged.
  websocketpp::lib::error_code acceptNext(Server& server, boost::asio::steady_timer& retry);
  void onAccepted(Server& server, boost::asio::steady_timer& retry, const ConnectionPtr& connection,
                  const websocketpp::lib::error_code& ec);
  void onOpen(Handle handle);
  void onClose(Handle handle);
  void onMessage(Handle handle, Server::message_ptr message);
  void deliver(const WeakConnection& target, const MessagePtr& frame, std::size_t size);
  void shutdown();
  void noteDrop(std::size_t size);

  // The loop outlives both endpoints, which only borrow it; so do the streams they log to.
  boost::asio::io_context io;
  LibraryLogStream v4ErrorLog{"WebSocket++"};
  LibraryLogStream v6ErrorLog{"WebSocket++"};
  Server v4;
  Server v6;
  boost::asio::steady_timer v4Retry{io};
  boost::asio::steady_timer v6Retry{io};
  const uint16_t requestedPort;

  std::mutex handleMutex;
  WeakConnection newest;  // guarded by handleMutex

  // Every open connection, so that stop() can close them all and the loop can end. Touched only
  // where the sockets are: on the loop thread, or on the owner's thread once no loop runs.
  std::set<Handle, std::owner_less<Handle>> open;

  // Read at start(); std::nullopt: any origin may connect. Used on the loop thread afterwards.
  std::optional<OriginAllowList> origins;
  // Loop thread only.
  LogThrottle pageMessageLog{kPageMessageLinesPerSecond, std::chrono::seconds(1)};
  bool acceptFailing = false;

  // Shared with the frames that hold one of its buffers, which may outlive this object in the
  // library's queues.
  const std::shared_ptr<FrameBufferPool> framePool = std::make_shared<FrameBufferPool>();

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

void WebSocketPPService::Impl::configure(Server& server, LibraryLogStream& errorLog) {
  // The access log would write to standard output, which is the browser's pipe in this program,
  // and the error log to standard error, which may be a pipe that nobody reads: both go to our
  // log file instead.
  server.clear_access_channels(websocketpp::log::alevel::all);
  server.get_alog().set_ostream(&errorLog.stream());
  server.get_elog().set_ostream(&errorLog.stream());
  // Only real failures: the library's informational lines about every closing socket would fill
  // the browser's log; our own lines in the log file tell the story.
  server.set_error_channels(websocketpp::log::elevel::warn | websocketpp::log::elevel::rerror |
                            websocketpp::log::elevel::fatal);
  server.clear_error_channels(websocketpp::log::elevel::info | websocketpp::log::elevel::library |
                              websocketpp::log::elevel::devel);
  websocketpp::lib::error_code ignored;
  server.init_asio(&io, ignored);
  server.set_reuse_addr(true);
  server.set_max_message_size(kMaxIncomingFrameBytes);
  server.set_validate_handler([this](Handle handle) { return onValidate(std::move(handle)); });
  server.set_open_handler([this](Handle handle) { onOpen(std::move(handle)); });
  server.set_close_handler([this](Handle handle) { onClose(std::move(handle)); });
  server.set_message_handler(
      [this](Handle handle, Server::message_ptr message) { onMessage(std::move(handle), message); });
}

bool WebSocketPPService::Impl::onValidate(Handle handle) {
  ConnectionPtr connection = connectionOf(handle);
  if (!connection) return false;
  if (!origins || origins->allows(connection->get_origin())) return true;
  TL_WARN_LOG(kCategory, "Refused a connection from origin \""
                             << connection->get_origin() << "\": not listed in "
                             << kOriginListFile);
  connection->set_status(websocketpp::http::status_code::forbidden);
  return false;
}

// The library's own accept loop tries again at once after a failure, which spins at full speed
// while descriptors are exhausted; this one waits kAcceptRetryDelay and says so once.
websocketpp::lib::error_code WebSocketPPService::Impl::acceptNext(Server& server, boost::asio::steady_timer& retry) {
  if (!server.is_listening()) return {};
  websocketpp::lib::error_code ec;
  ConnectionPtr connection = server.get_connection();
  if (!connection) {
    ec = websocketpp::error::make_error_code(websocketpp::error::con_creation_failed);
  } else {
    server.async_accept(
        connection,
        [this, &server, &retry, connection](const websocketpp::lib::error_code& accepted) {
          onAccepted(server, retry, connection, accepted);
        },
        ec);
    if (ec) connection->terminate(websocketpp::lib::error_code());
  }
  // Either way nothing waits for the next page any more.
  if (ec) TL_ERROR_LOG(kCategory, "Error starting to accept connections...returning: " << describe(ec));
  return ec;
}

void WebSocketPPService::Impl::onAccepted(Server& server, boost::asio::steady_timer& retry,
                                          const ConnectionPtr& connection,
                                          const websocketpp::lib::error_code& ec) {
  if (!ec) {
    if (acceptFailing) {
      acceptFailing = false;
      TL_INFO_LOG(kCategory, "Accepting connections again");
    }
    // Each video packet is one frame that the page wants now: without this, the last segment of a
    // frame waits for the page's delayed acknowledgement (tens of milliseconds on loopback). Set
    // here, on the accepted socket: the library's socket-init hook sees the socket before it is
    // open, where the option cannot be set.
    boost::system::error_code ignoredOption;
    connection->get_socket().set_option(boost::asio::ip::tcp::no_delay(true), ignoredOption);
    connection->start();
    acceptNext(server, retry);
    return;
  }
  connection->terminate(ec);
  if (ec == websocketpp::error::operation_canceled || !server.is_listening()) return;
  if (!acceptFailing) {
    acceptFailing = true;
    // The library passes the system's reason on only as a generic transport error; the usual
    // one here is "Too many open files".
    TL_WARN_LOG(kCategory, "Cannot accept a connection (" << describe(ec)
                               << "); descriptors or memory may be exhausted. Trying again every "
                               << kAcceptRetryDelay.count() << " ms");
  }
  retry.expires_after(kAcceptRetryDelay);
  retry.async_wait([this, &server, &retry](const boost::system::error_code& waited) {
    if (!waited) acceptNext(server, retry);
  });
}

void WebSocketPPService::Impl::onOpen(Handle handle) {
  TL_DEBUG_LOG(kCategory, "");
  ConnectionPtr connection = connectionOf(handle);
  if (!connection) return;
  TL_INFO_LOG(kCategory, "Connection from " << connection->get_remote_endpoint() << ", origin: "
                                            << connection->get_origin()
                                            << ", resource: "
                                            << connection->get_resource());
  open.insert(handle);
  std::lock_guard<std::mutex> lock(handleMutex);
  newest = connection;
}

void WebSocketPPService::Impl::onClose(Handle handle) {
  TL_DEBUG_LOG(kCategory, "Websocket onClose");
  open.erase(handle);
}

void WebSocketPPService::Impl::onMessage(Handle, Server::message_ptr message) {
  // Nothing a page sends is used, so its bytes are never written out: a page may send anything,
  // secrets included. Only the kind and length are logged, a few times a second.
  std::size_t heldBack = 0;
  if (!pageMessageLog.allow(LogThrottle::Clock::now(), heldBack)) return;
  const std::size_t size = message->size();
  std::ostringstream line;
  if (size > kMaxIncomingMessageBytes) {
    line << "onMessage: " << static_cast<int>(message->get_opcode()) << ", " << size
         << " bytes, over the limit of " << kMaxIncomingMessageBytes << " bytes; dropped";
  } else {
    line << "onMessage: " << static_cast<int>(message->get_opcode()) << ", " << size << " bytes";
  }
  if (heldBack > 0) line << " (" << heldBack << " earlier page messages not logged)";
  if (size > kMaxIncomingMessageBytes) {
    TL_WARN_LOG(kCategory, line.str());
  } else {
    TL_DEBUG_LOG(kCategory, line.str());
  }
}

void WebSocketPPService::Impl::noteDrop(std::size_t size) {
  if (!dropping.exchange(true)) {
    TL_WARN_LOG(kCategory, "Client reads slower than frames arrive; dropping frames (first: "
                               << size << " bytes) until it catches up");
  }
}

void WebSocketPPService::Impl::deliver(const WeakConnection& target, const MessagePtr& frame,
                                       std::size_t size) {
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
    ec = connection->send(frame);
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
    v4Retry.cancel();
    v6Retry.cancel();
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

void WebSocketPPService::start() {
  TL_DEBUG_LOG(kCategory, "Websocket service start");
  std::lock_guard<std::mutex> lock(mServiceMutex);
  AbstractWorkerService::start();
  try {
    mImpl->configure(mImpl->v4, mImpl->v4ErrorLog);
    mImpl->configure(mImpl->v6, mImpl->v6ErrorLog);
    const std::string originFile =
        TLSystemUtility::getCompanyFolder() + kOriginListFile;
    mImpl->origins = OriginAllowList::load(originFile);
    if (mImpl->origins) {
      TL_INFO_LOG(kCategory, "Only the " << mImpl->origins->size() << " origins listed in "
                                         << originFile << " may connect");
    }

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

    websocketpp::lib::error_code v6Error;
    mImpl->v6.listen(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v6::loopback(), bound), v6Error);
    if (v6Error) {
      // A machine without IPv6 still serves pages over 127.0.0.1.
      TL_WARN_LOG(kCategory, "Not listening on [::1]:" << bound << ": " << describe(v6Error));
    } else {
      mImpl->acceptNext(mImpl->v6, mImpl->v6Retry);
    }

    const websocketpp::lib::error_code acceptError = mImpl->acceptNext(mImpl->v4, mImpl->v4Retry);
    TL_INFO_LOG(kCategory, "After websocket service start: " << describe(acceptError));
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
    // Framed here, on the sending thread, so the loop thread only writes it: the text is copied
    // once, into a reused buffer.
    MessagePtr frame = textFrame(text, mImpl->framePool);
    mImpl->queuedBytes.fetch_add(size);
    Impl* impl = mImpl.get();
    boost::asio::post(mImpl->io, [impl, target, frame, size] { impl->deliver(target, frame, size); });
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
