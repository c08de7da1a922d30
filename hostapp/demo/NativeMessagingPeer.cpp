#include "NativeMessagingPeer.h"

#include <boost/thread/thread.hpp>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
// The browser's own limit for a message from a host.
constexpr uint32_t kMaxIncomingBytes = 1024u * 1024u;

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
  pid_t pid = -1;
  int in = -1;   // host's standard input (we write)
  int out = -1;  // host's standard output (we read)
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
      if (!readAll(out, reinterpret_cast<char*>(&length), sizeof length)) break;
      if (length > kMaxIncomingBytes) break;
      std::string body(length, '\0');
      if (!readAll(out, body.data(), length)) break;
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
  int toHost[2];
  int fromHost[2];
  if (::pipe2(toHost, O_CLOEXEC) != 0) return;
  if (::pipe2(fromHost, O_CLOEXEC) != 0) {
    ::close(toHost[0]);
    ::close(toHost[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toHost[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromHost[1], STDOUT_FILENO);
  if (standardError >= 0) posix_spawn_file_actions_adddup2(&actions, standardError, STDERR_FILENO);

  // The caller's entries come first: the C library answers a name from its first entry, so
  // they replace inherited ones of the same name.
  std::vector<std::string> env(environment.begin(), environment.end());
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Chromium passes the caller's origin as the first argument.
  std::string path = program;
  std::string origin = "chrome-extension://tellurion-demo/";
  char* argv[] = {path.data(), origin.data(), nullptr};
  const int rc = ::posix_spawn(&mImpl->pid, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(toHost[0]);
  ::close(fromHost[1]);
  if (rc != 0) {
    mImpl->pid = -1;
    ::close(toHost[1]);
    ::close(fromHost[0]);
    return;
  }
  mImpl->in = toHost[1];
  mImpl->out = fromHost[0];
  Impl* impl = mImpl.get();
  mImpl->reader = boost::thread([impl] { impl->readLoop(); });
}

NativeMessagingPeer::~NativeMessagingPeer() {
  closeInput();
  if (mImpl->pid > 0 && waitExit(std::chrono::seconds(10)) < 0) {
    ::kill(mImpl->pid, SIGKILL);
    waitExit(std::chrono::seconds(5));
  }
  if (mImpl->reader.joinable()) mImpl->reader.join();
  if (mImpl->out >= 0) ::close(mImpl->out);
}

bool NativeMessagingPeer::started() const { return mImpl->pid > 0; }

int NativeMessagingPeer::pid() const { return mImpl->pid; }

bool NativeMessagingPeer::send(const std::string& json) {
  std::lock_guard<std::mutex> lock(mImpl->writeMutex);
  if (mImpl->in < 0) return false;
  const auto length = static_cast<uint32_t>(json.size());
  std::string framed(reinterpret_cast<const char*>(&length), sizeof length);
  framed += json;
  return writeAll(mImpl->in, framed.data(), framed.size());
}

void NativeMessagingPeer::closeInput() {
  std::lock_guard<std::mutex> lock(mImpl->writeMutex);
  if (mImpl->in >= 0) ::close(mImpl->in);
  mImpl->in = -1;
}

std::optional<std::string> NativeMessagingPeer::waitFor(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mImpl->mutex);
  std::optional<std::string> found;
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
  if (mImpl->pid <= 0) return -1;
  if (mImpl->reaped) return mImpl->status;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(mImpl->pid, &status, WNOHANG);
    if (r == mImpl->pid) {
      mImpl->reaped = true;
      mImpl->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return mImpl->status;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
