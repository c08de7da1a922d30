/*
 * Runs one WebSocket client connection on a loop thread of its own and lets other threads wait on
 * what that loop sees. The websocketpp handlers run on the loop thread and update Impl's state,
 * close code, count and kept messages under one mutex, then signal one condition variable.
 * connect(), close() and the wait methods block on that variable with a timeout. pauseReading()
 * parks a task on the loop itself until resumeReading() releases it, and the destructor releases
 * any such pause before closing, stopping and joining.
 */
#include "MediaSocketClient.h"

#include <websocketpp/client.hpp>
#include <websocketpp/common/network.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <boost/asio/post.hpp>
#include <boost/thread/thread.hpp>

#include <condition_variable>
#include <future>
#include <iostream>
#include <mutex>

namespace {
using Client = websocketpp::client<websocketpp::config::asio_client>;
using Handle = websocketpp::connection_hdl;
// Connecting lasts from connect() until the open, fail or close handler, or the loop's end, moves
// it on; a later connect() starts again only from Closed.
enum class State { Idle, Connecting, Open, Closed };
}  // namespace

struct MediaSocketClient::Impl {
  Client client;
  boost::thread loop;
  Handle handle;  // set on the caller's thread before the loop sees the connection

  mutable std::mutex mutex;
  std::condition_variable changed;
  State state = State::Idle;            // guarded by mutex
  std::vector<std::string> received;    // guarded by mutex
  // Counts every message, whether kept or handed to the callback, so waitForCount() works in both
  // modes.
  std::size_t count = 0;                // guarded by mutex
  int closeCode = 0;                    // guarded by mutex
  std::string closeReason;              // guarded by mutex
  MessageCallback callback;             // set before connect, read on the loop thread

  std::mutex pauseMutex;
  std::condition_variable pauseChanged;
  bool paused = false;  // guarded by pauseMutex

  void setState(State next) {
    std::lock_guard<std::mutex> lock(mutex);
    state = next;
    changed.notify_all();
  }
};

MediaSocketClient::MediaSocketClient() : mImpl(std::make_unique<Impl>()) {
  // The library settles the byte order lazily in a function-local static; settle it here, before
  // any loop thread exists, so that clients on several threads only ever read it.
  static_cast<void>(websocketpp::lib::net::_htonll(0));
  Client& client = mImpl->client;
  client.clear_access_channels(websocketpp::log::alevel::all);
  client.clear_error_channels(websocketpp::log::elevel::all);
  client.init_asio();
  // The largest frames the host sends are several megabytes.
  client.set_max_message_size(256u << 20);
  Impl* impl = mImpl.get();
  // The handlers capture the Impl pointer rather than this; the destructor joins the loop before
  // mImpl frees Impl.
  client.set_open_handler([impl](Handle) { impl->setState(State::Open); });
  client.set_fail_handler([impl](Handle) { impl->setState(State::Closed); });
  client.set_close_handler([impl](Handle handle) {
    Client::connection_ptr connection = impl->client.get_con_from_hdl(handle);
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->closeCode = connection->get_remote_close_code();
    impl->closeReason = connection->get_remote_close_reason();
    impl->state = State::Closed;
    impl->changed.notify_all();
  });
  // The callback runs before the lock is taken, so a slow callback holds up only the loop and not
  // the callers of the wait methods; with a callback set, only the count grows.
  client.set_message_handler([impl](Handle, Client::message_ptr message) {
    if (impl->callback) impl->callback(message->get_payload());
    std::lock_guard<std::mutex> lock(impl->mutex);
    ++impl->count;
    if (!impl->callback) impl->received.push_back(message->get_payload());
    impl->changed.notify_all();
  });
}

MediaSocketClient::~MediaSocketClient() {
  resumeReading();
  // Resuming comes first because a parked loop could not carry out the closing handshake, and
  // close() would then wait out its two seconds.
  if (isOpen()) close(std::chrono::seconds(2));
  mImpl->client.stop();
  if (mImpl->loop.joinable()) mImpl->loop.join();
}

void MediaSocketClient::setMessageCallback(MessageCallback callback) {
  mImpl->callback = std::move(callback);
}

bool MediaSocketClient::connect(const std::string& uri, std::chrono::milliseconds timeout) {
  if (mImpl->loop.joinable()) {
    // Another try (say 127.0.0.1 after [::1] was refused) once the earlier connection has ended:
    // its loop returns for want of work and leaves the event loop stopped until it is reset.
    {
      std::lock_guard<std::mutex> lock(mImpl->mutex);
      if (mImpl->state != State::Closed) return false;
    }
    mImpl->loop.join();
    // After the earlier run() has finished, the event loop is stopped; without reset(), the next
    // run() would return at once.
    mImpl->client.reset();
  }
  websocketpp::lib::error_code ec;
  Client::connection_ptr connection = mImpl->client.get_connection(uri, ec);
  if (ec) return false;
  mImpl->handle = connection->get_handle();
  mImpl->setState(State::Connecting);
  mImpl->client.connect(connection);
  Impl* impl = mImpl.get();
  mImpl->loop = boost::thread([impl] {
    try {
      impl->client.run();
    } catch (const std::exception& e) {
      std::cerr << "media socket client loop: " << e.what() << "\n";
    }
    impl->setState(State::Closed);
  });
  std::unique_lock<std::mutex> lock(mImpl->mutex);
  // On a timeout the state stays Connecting and false is returned while the loop keeps running, so
  // a further connect() returns false until the state becomes Closed.
  mImpl->changed.wait_for(lock, timeout, [&] { return mImpl->state != State::Connecting; });
  return mImpl->state == State::Open;
}

void MediaSocketClient::sendText(const std::string& text) {
  websocketpp::lib::error_code ec;
  // Any error is left in ec and not passed to the caller, as in sendBinary().
  mImpl->client.send(mImpl->handle, text, websocketpp::frame::opcode::text, ec);
}

void MediaSocketClient::sendBinary(const std::string& bytes) {
  websocketpp::lib::error_code ec;
  mImpl->client.send(mImpl->handle, bytes, websocketpp::frame::opcode::binary, ec);
}

void MediaSocketClient::close(std::chrono::milliseconds timeout) {
  websocketpp::lib::error_code ec;
  mImpl->client.close(mImpl->handle, websocketpp::close::status::normal, "", ec);
  if (!waitClosed(timeout)) std::cerr << "media socket client: close timed out\n";
}

void MediaSocketClient::pauseReading() {
  {
    std::lock_guard<std::mutex> lock(mImpl->pauseMutex);
    if (mImpl->paused) return;
    mImpl->paused = true;
  }
  Impl* impl = mImpl.get();
  // The promise is reached through a shared pointer so that both the copied posted task and this
  // call use the same one.
  auto held = std::make_shared<std::promise<void>>();
  std::future<void> loopHeld = held->get_future();
  boost::asio::post(mImpl->client.get_io_service(), [impl, held] {
    held->set_value();
    std::unique_lock<std::mutex> lock(impl->pauseMutex);
    impl->pauseChanged.wait(lock, [impl] { return !impl->paused; });
  });
  // This returns only once the loop has entered the task, so nothing more is read from the socket
  // after pauseReading() returns.
  loopHeld.wait();
}

void MediaSocketClient::resumeReading() {
  std::lock_guard<std::mutex> lock(mImpl->pauseMutex);
  mImpl->paused = false;
  mImpl->pauseChanged.notify_all();
}

std::vector<std::string> MediaSocketClient::messages() const {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  return mImpl->received;
}

std::size_t MediaSocketClient::messageCount() const {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  return mImpl->count;
}

bool MediaSocketClient::waitFor(
    const std::function<bool(const std::vector<std::string>&)>& predicate,
    std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mImpl->mutex);
  // With a callback set, received stays empty, so a predicate over it sees no messages;
  // waitForCount() covers that mode.
  return mImpl->changed.wait_for(lock, timeout, [&] { return predicate(mImpl->received); });
}

bool MediaSocketClient::waitForCount(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mImpl->mutex);
  return mImpl->changed.wait_for(lock, timeout, [&] { return mImpl->count >= count; });
}

bool MediaSocketClient::waitClosed(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mImpl->mutex);
  return mImpl->changed.wait_for(lock, timeout, [&] { return mImpl->state == State::Closed; });
}

bool MediaSocketClient::isOpen() const {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  return mImpl->state == State::Open;
}

int MediaSocketClient::closeCode() const {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  return mImpl->closeCode;
}

std::string MediaSocketClient::closeReason() const {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  return mImpl->closeReason;
}
