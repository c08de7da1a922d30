/*
 * Starts the host program as a child process with pipes on its standard input and output and its
 * per-user folders pointed at a test folder, then lets a test speak its framed protocol. Each
 * frame is a 4-byte length in this machine's byte order followed by the body. The constructor
 * spawns the child, writeRaw sends bytes, readExact and readFrame read answers within a deadline,
 * and waitExit reaps the child. The destructor closes both pipes, then reaps or kills the child.
 * Free helpers prepare an install folder and read the files the host leaves.
 */
#include "HostProcess.h"

#include <boost/filesystem.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hosttest {

namespace fs = boost::filesystem;

// For example, a 31-byte body becomes 35 bytes: four length bytes, then the body.
std::string frame(const std::string& body) {
  std::uint32_t length = static_cast<std::uint32_t>(body.size());
  std::string bytes(sizeof length, '\0');
  std::memcpy(&bytes[0], &length, sizeof length);
  return bytes + body;
}

HostProcess::HostProcess(const std::string& program, const std::string& argv0, const std::string& xdgDir,
                         const std::string& runtimeDir) {
  // The host must never take the test down with SIGPIPE when it closes early.
  std::signal(SIGPIPE, SIG_IGN);
  int toChild[2];
  int fromChild[2];
  // Close-on-exec keeps these ends out of any other child. The dup2 copies onto 0 and 1 lose that
  // flag, so the host keeps just its standard input and output.
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // Inherited XDG values are dropped so that the host sees only the test folders added below.
    if (entry.rfind("XDG_DATA_HOME=", 0) == 0 || entry.rfind("XDG_RUNTIME_DIR=", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("XDG_DATA_HOME=" + xdgDir);
  // An empty runtimeDir puts the lock folder in the data folder.
  env.push_back("XDG_RUNTIME_DIR=" + (runtimeDir.empty() ? xdgDir : runtimeDir));
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string arg0 = argv0;
  char* argv[] = {arg0.data(), nullptr};
  // An empty argv0 gives the host an argv with no entries at all.
  if (arg0.empty()) argv[0] = nullptr;  // started without any argument

  int rc = ::posix_spawn(&mPid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  // The parent closes the child's ends first, so closing mIn gives the host end of input, and mOut
  // reaches end of file once the host exits.
  mIn = toChild[1];
  mOut = fromChild[0];
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
}

// Input is closed first so that a host waiting to read can end on its own. It gets 5 seconds
// before SIGKILL.
HostProcess::~HostProcess() {
  closeInput();
  closeOutput();
  if (!mReaped && mPid > 0) {
    if (waitExit(5000) < 0) {
      ::kill(mPid, SIGKILL);
      int status = 0;
      ::waitpid(mPid, &status, 0);
    }
  }
}

bool HostProcess::writeRaw(const std::string& bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t put = ::write(mIn, data, left);
    if (put < 0 && errno == EINTR) continue;
    // Partial writes continue from where they stopped. Because SIGPIPE is ignored, a closed pipe
    // shows here as false rather than a signal.
    if (put <= 0) return false;
    data += put;
    left -= static_cast<std::size_t>(put);
  }
  return true;
}

void HostProcess::closeInput() {
  if (mIn >= 0) ::close(mIn);
  mIn = -1;
}

void HostProcess::closeOutput() {
  if (mOut >= 0) ::close(mOut);
  mOut = -1;
}

// One deadline covers the whole read. The method returns false on timeout, end of output or error,
// leaving the buffer partly filled.
bool HostProcess::readExact(char* buffer, std::size_t size, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t have = 0;
  while (have < size) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{mOut, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t got = ::read(mOut, buffer + have, size - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
  }
  return true;
}

// Each readExact call starts its own deadline, so a frame may take up to twice timeoutMs. A zero
// length yields an empty string.
std::optional<std::string> HostProcess::readFrame(int timeoutMs) {
  std::uint32_t length = 0;
  if (!readExact(reinterpret_cast<char*>(&length), sizeof length, timeoutMs)) return std::nullopt;
  std::string body(length, '\0');
  if (length > 0 && !readExact(&body[0], length, timeoutMs)) return std::nullopt;
  return body;
}

// Returns true only if a read within the timeout returns 0. A pending byte is consumed and the
// method returns false.
bool HostProcess::outputEnds(int timeoutMs) {
  char byte;
  pollfd p{mOut, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  return ::read(mOut, &byte, 1) == 0;
}

// Polls every 5 ms. A death by signal maps to 128 plus the signal number, so SIGXFSZ (25) gives
// 153. A return of -1 means the child still runs and is not reaped.
int HostProcess::waitExit(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(mPid, &status, WNOHANG);
    if (done == mPid) {
      mReaped = true;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -2;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string linkHostInVersionFolder(const std::string& program, const std::string& base,
                                    const std::string& version) {
  fs::path folder = fs::path(base) / version / "host" / "bin";
  fs::create_directories(folder);
  fs::path link = folder / "KVTAHostApp";
  // Gives base/version/host/bin/KVTAHostApp, the folder layout the tests start the host from.
  fs::create_symlink(program, link);
  // The host finds the media SDK in the "lib" folder beside it; without it the call engine
  // does not start and the page is answered "onPluginFail".
  fs::path lib = fs::path(program).parent_path() / "lib";
  if (fs::exists(lib)) fs::create_directory_symlink(lib, folder / "lib");
  return link.string();
}

// Concatenates every file under dir, with no separators, in the iterator's order.
std::string readAllFiles(const std::string& dir) {
  std::string all;
  for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
    if (!fs::is_regular_file(it->path())) continue;
    std::ifstream in(it->path().string(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

// Scans dir without recursion and returns full paths. A missing dir yields an empty list.
std::vector<std::string> listFiles(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> found;
  if (!fs::exists(dir)) return found;
  for (fs::directory_iterator it(dir), end; it != end; ++it) {
    std::string name = it->path().filename().string();
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

}  // namespace hosttest
