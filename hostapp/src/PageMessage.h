#pragma once

#include <websocketpp/common/memory.hpp>
#include <websocketpp/frame.hpp>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

// The media socket's message type for WebSocket++ (its `message_type`): the library's own message
// buffer, except that a message arriving from a page keeps at most kKeptBytes of its payload.
//
// The library appends each piece of an arriving message to get_raw_payload() and asks for that
// buffer again before every piece. Past kKeptBytes the buffer is emptied there, and the bytes it
// held are only counted, so a page that sends a huge message costs the host a bounded amount of
// memory and the message can still be dropped whole instead of the connection being closed.
// UTF-8 checking is unaffected: the library checks only the bytes it has just appended.
//
// Messages the host sends (created empty, or filled through set_payload()/append_payload()) are
// never cut. Threads: one thread at a time; a frame the host prepares on a sending thread is
// handed whole to the connection's loop, as every other WebSocket++ message lives there.
template <template <class> class ConnectionManager, std::size_t kKeptBytes>
class PageMessage {
 public:
  typedef websocketpp::lib::shared_ptr<PageMessage> ptr;
  typedef ConnectionManager<PageMessage> con_msg_man_type;
  typedef typename con_msg_man_type::ptr con_msg_man_ptr;
  typedef typename con_msg_man_type::weak_ptr con_msg_man_weak_ptr;

  explicit PageMessage(const con_msg_man_ptr manager) : mManager(manager), mOutgoing(true) {}

  // `size` is the first frame's declared length: reserved only up to what is kept, since a page
  // declares whatever it likes.
  PageMessage(const con_msg_man_ptr manager, websocketpp::frame::opcode::value op, std::size_t size = 128)
      : mManager(manager), mOpcode(op) {
    mPayload.reserve(std::min(size, kKeptBytes));
  }

  bool get_prepared() const { return mPrepared; }
  void set_prepared(bool value) { mPrepared = value; }
  bool get_compressed() const { return mCompressed; }
  void set_compressed(bool value) { mCompressed = value; }
  bool get_terminal() const { return mTerminal; }
  void set_terminal(bool value) { mTerminal = value; }
  bool get_fin() const { return mFin; }
  void set_fin(bool value) { mFin = value; }
  websocketpp::frame::opcode::value get_opcode() const { return mOpcode; }
  void set_opcode(websocketpp::frame::opcode::value op) { mOpcode = op; }
  const std::string& get_header() const { return mHeader; }
  void set_header(const std::string& header) { mHeader = header; }
  const std::string& get_extension_data() const { return mExtensionData; }
  const std::string& get_payload() const { return mPayload; }

  std::string& get_raw_payload() {
    if (!mOutgoing && mPayload.size() > kKeptBytes) {
      mDroppedBytes += mPayload.size();
      mPayload.clear();
      mPayload.shrink_to_fit();
    }
    return mPayload;
  }

  void set_payload(const std::string& payload) {
    mOutgoing = true;
    mPayload = payload;
  }
  void set_payload(const void* payload, std::size_t len) {
    mOutgoing = true;
    const char* bytes = static_cast<const char*>(payload);
    mPayload.assign(bytes, bytes + len);
  }
  // Takes the payload's buffer instead of copying it (a frame the host built).
  void set_payload(std::string&& payload) {
    mOutgoing = true;
    mPayload = std::move(payload);
  }
  // Hands the payload's buffer on (for reuse by the next frame); the message is left empty.
  std::string take_payload() { return std::move(mPayload); }
  void append_payload(const std::string& payload) {
    mOutgoing = true;
    mPayload.append(payload);
  }
  void append_payload(const void* payload, std::size_t len) {
    mOutgoing = true;
    mPayload.append(static_cast<const char*>(payload), len);
  }

  bool recycle() {
    con_msg_man_ptr shared = mManager.lock();
    return shared ? shared->recycle(this) : false;
  }

  // The whole length of an arriving message, the part that was not kept included.
  std::size_t size() const { return mDroppedBytes + mPayload.size(); }
  // True when the payload was cut: get_payload() then holds only the message's last bytes.
  bool isCut() const { return mDroppedBytes > 0; }

 private:
  con_msg_man_weak_ptr mManager;
  std::string mHeader;
  std::string mExtensionData;
  std::string mPayload;
  websocketpp::frame::opcode::value mOpcode = websocketpp::frame::opcode::text;
  bool mPrepared = false;
  bool mFin = true;
  bool mTerminal = false;
  bool mCompressed = false;
  bool mOutgoing = false;
  std::size_t mDroppedBytes = 0;
};
