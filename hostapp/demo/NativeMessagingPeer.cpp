/*
 * Plays the browser's part of native messaging. The constructor starts the host with one pipe on
 * its standard input and one on its standard output, and a reader thread decodes frames from the
 * output pipe. Each frame is a 4-byte length in this machine's byte order followed by that many
 * bytes; send() writes the same layout under its own mutex. The reader keeps messages in arrival
 * order and wakes waiters. It marks the stream ended on end of input, a read error or an oversized
 * length, and that also ends every waitFor().
 */
#include "NativeMessagingPeer.h"

#include "ChildProcess.h"
#include "UniqueFd.h"

#include <boost/thread/thread.hpp>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace {
// The browser's own limit for a message from a host.
constexpr uint32_t kMaxIncomingBytes = 1024u * 1024u;

// Continues after short writes and EINTR; a write of 0 bytes or any other error gives false.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// End of input before size bytes have arrived also gives false, so a frame that is cut short ends
// the reader.
bool readAll(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

struct NativeMessagingPeer::Impl {
  std::optional<tl::platform::ChildProcess> host;  // killed and reaped on destruction
  int pid = -1;                                    // kept after the host was reaped
  tl::platform::UniqueFd in;   // host's standard input (we write)
  tl::platform::UniqueFd out;  // host's standard output (we read)
  // reaped and status let waitExit() be called again, including by the destructor, once the child
  // has been reaped.
  bool reaped = false;
  int status = -1;
  boost::thread reader;
  MessageCallback callback;

  std::mutex writeMutex;
  mutable std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> received;  // guarded by mutex
  bool ended = false;                 // guarded by mutex

  void readLoop() {
    for (;;) {
      uint32_t length = 0;
      if (!readAll(out.get(), reinterpret_cast<char*>(&length), sizeof length)) break;
      // An over-limit length ends reading without consuming the body, since the stream can no
      // longer be framed.
      if (length > kMaxIncomingBytes) break;
      std::string body(length, '\0');
      if (!readAll(out.get(), body.data(), length)) break;
      if (callback) callback(body);
      std::lock_guard<std::mutex> lock(mutex);
      received.push_back(std::move(body));
      arrived.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    arrived.notify_all();
  }
};

NativeMessagingPeer::NativeMessagingPeer(const std::string& program,
                                         const std::vector<std::string>& environment,
                                         MessageCallback callback, int standardError)
    : mImpl(std::make_unique<Impl>()) {
  mImpl->callback = std::move(callback);
  using tl::platform::ChildProcess;
  using tl::platform::UniqueFd;
  UniqueFd hostInput, toHost, fromHost, hostOutput;
  // hostInput and toHost carry our writes to the host, and fromHost and hostOutput carry its
  // output to us; if either pipe fails, started() stays false.
  if (!UniqueFd::makePipe(hostInput, toHost) || !UniqueFd::makePipe(fromHost, hostOutput)) return;
  ChildProcess::Options options;
  if (standardError >= 0) options.error = ChildProcess::Stream::descriptor(standardError);
  // Chromium passes the caller's origin as the first argument.
  options.argv = {program, "chrome-extension://tellurion-demo/"};
  options.input = ChildProcess::Stream::descriptor(hostInput.get());
  options.output = ChildProcess::Stream::descriptor(hostOutput.get());
  // The caller's entries replace inherited ones of the same name.
  options.extraEnvironment = environment;
  options.killOnDestroy = true;
  int rc = 0;
  mImpl->host = ChildProcess::start(options, rc);
  if (!mImpl->host) return;
  mImpl->pid = mImpl->host->pid();
  // The host's pipe ends go out of scope here, so the reader sees end of input once the host
  // closes its output.
  mImpl->in = std::move(toHost);
  mImpl->out = std::move(fromHost);
  Impl* impl = mImpl.get();
  mImpl->reader = boost::thread([impl] { impl->readLoop(); });
}

NativeMessagingPeer::~NativeMessagingPeer() {
  closeInput();
  // Closing input first lets a host that reads to end of input finish on its own; it is killed
  // only after 10 s and then reaped for up to 5 s.
  if (mImpl->host && waitExit(std::chrono::seconds(10)) < 0) {
    mImpl->host->kill(SIGKILL);
    waitExit(std::chrono::seconds(5));
  }
  if (mImpl->reader.joinable()) mImpl->reader.join();
  mImpl->out.reset();
}

bool NativeMessagingPeer::started() const { return mImpl->host.has_value(); }

int NativeMessagingPeer::pid() const { return mImpl->pid; }

bool NativeMessagingPeer::send(const std::string& json) {
  std::lock_guard<std::mutex> lock(mImpl->writeMutex);
  if (!mImpl->in.valid()) return false;
  // For the message {} the frame is 2, 0, 0, 0 on a little-endian machine, followed by the two
  // bytes of text.
  const auto length = static_cast<uint32_t>(json.size());
  std::string framed(reinterpret_cast<const char*>(&length), sizeof length);
  framed += json;
  return writeAll(mImpl->in.get(), framed.data(), framed.size());
}

void NativeMessagingPeer::closeInput() {
  std::lock_guard<std::mutex> lock(mImpl->writeMutex);
  mImpl->in.reset();
}

std::optional<std::string> NativeMessagingPeer::waitFor(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mImpl->mutex);
  std::optional<std::string> found;
  // Every kept message is scanned on each wake, so one that arrived before the call is found at
  // once; once the reader has ended, waiting stops, and the result is empty if nothing matched.
  mImpl->arrived.wait_for(lock, timeout, [&] {
    for (const std::string& m : mImpl->received) {
      if (match(m)) {
        found = m;
        return true;
      }
    }
    return mImpl->ended;
  });
  return found;
}

std::optional<std::string> NativeMessagingPeer::waitForText(const std::string& needle,
                                                            std::chrono::milliseconds timeout) {
  return waitFor([&](const std::string& m) { return m.find(needle) != std::string::npos; }, timeout);
}

std::vector<std::string> NativeMessagingPeer::messages() const {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  return mImpl->received;
}

int NativeMessagingPeer::waitExit(std::chrono::milliseconds timeout) {
  if (!mImpl->host) return -1;
  if (mImpl->reaped) return mImpl->status;
  using Kind = tl::platform::ChildProcess::Outcome::Kind;
  const std::optional<tl::platform::ChildProcess::Outcome> outcome = mImpl->host->waitFor(timeout);
  if (!outcome || outcome->kind == Kind::WaitFailed) return -1;
  mImpl->reaped = true;
  // A signal becomes 128 plus its number; for example, a host killed by SIGKILL (9) gives 137.
  mImpl->status = outcome->kind == Kind::Exited ? outcome->exitCode : 128 + outcome->signal;
  return mImpl->status;
}
