/*
 * Drives a host program as a child over two pipes. Frames carry a 4-byte length in the machine's
 * own byte order, then the body, and reads run under deadlines. The child gets its own XDG folders
 * and is killed if it still runs when the object goes. Free helpers link the host into a version
 * folder and read or list the files a run leaves.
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
#include <unistd.h>

namespace hosttest {

namespace fs = boost::filesystem;

// Example: "hi" becomes four bytes holding the length 2 in native order, then "hi", six bytes in
// all.
std::string frame(const std::string& body) {
  std::uint32_t length = static_cast<std::uint32_t>(body.size());
  std::string bytes(sizeof length, '\0');
  std::memcpy(&bytes[0], &length, sizeof length);
  return bytes + body;
}

HostProcess::HostProcess(const std::string& program, const std::string& argv0, const std::string& xdgDir,
                         const std::string& runtimeDir, const std::vector<std::string>& extraEnvironment) {
  // The host must never take the test down with SIGPIPE when it closes early.
  std::signal(SIGPIPE, SIG_IGN);
  using tl::platform::ChildProcess;
  using tl::platform::UniqueFd;
  UniqueFd toChild, childInput, childOutput, fromChild;
  // Each makePipe call yields a child end (childInput, childOutput) and a parent end (toChild,
  // fromChild); only the parent ends are kept in members.
  if (!UniqueFd::makePipe(childInput, toChild) || !UniqueFd::makePipe(fromChild, childOutput)) {
    throw std::runtime_error("pipe failed");
  }
  ChildProcess::Options options;
  options.program = program;
  // With an empty argv0, argv stays empty.
  if (!argv0.empty()) options.argv = {argv0};  // else started without any argument
  options.input = ChildProcess::Stream::descriptor(childInput.get());
  options.output = ChildProcess::Stream::descriptor(childOutput.get());
  options.extraEnvironment = {"XDG_DATA_HOME=" + xdgDir,
                              "XDG_RUNTIME_DIR=" + (runtimeDir.empty() ? xdgDir : runtimeDir)};
  options.extraEnvironment.insert(options.extraEnvironment.end(), extraEnvironment.begin(), extraEnvironment.end());
  options.killOnDestroy = true;
  // A browser may leave any signal at its default action (SIGXFSZ, SIGPIPE): the host must set
  // what it needs itself.
  options.defaultSignals = true;
  int rc = 0;
  mHost = ChildProcess::start(options, rc);
  mIn = std::move(toChild);
  mOut = std::move(fromChild);
  if (!mHost) throw std::runtime_error(std::string("cannot start the host: ") + std::strerror(rc));
  mPid = mHost->pid();
}

// Closing both pipes first lets a host that reads until end of input see it and end; waitExit then
// gives it up to 5 s.
HostProcess::~HostProcess() {
  closeInput();
  closeOutput();
  // A host still running after that gets killed when mHost goes.
  if (mHost && mHost->running()) waitExit(5000);
}

// Loops because write may take only part of the bytes. EINTR is retried, and any other failure or
// a zero-byte write answers false, e.g. once the host has closed its input; SIGPIPE is ignored, so
// this arrives as an error.
bool HostProcess::writeRaw(const std::string& bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t put = ::write(mIn.get(), data, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    left -= static_cast<std::size_t>(put);
  }
  return true;
}

void HostProcess::closeInput() { mIn.reset(); }

void HostProcess::closeOutput() { mOut.reset(); }

// One deadline covers the whole read, not each chunk. A timeout, poll error, end of input or read
// error answers false, and bytes already read are dropped.
bool HostProcess::readExact(char* buffer, std::size_t size, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t have = 0;
  while (have < size) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{mOut.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t got = ::read(mOut.get(), buffer + have, size - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<std::string> HostProcess::readFrame(int timeoutMs) {
  std::uint32_t length = 0;
  if (!readExact(reinterpret_cast<char*>(&length), sizeof length, timeoutMs)) return std::nullopt;
  std::string body(length, '\0');
  // A zero length gives an empty body with no second read; each readExact call gets the full
  // timeoutMs again.
  if (length > 0 && !readExact(&body[0], length, timeoutMs)) return std::nullopt;
  return body;
}

// True only when the output turns readable within the timeout and a read then hits end of file; a
// data byte is consumed and answers false.
bool HostProcess::outputEnds(int timeoutMs) {
  char byte;
  pollfd p{mOut.get(), POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  return ::read(mOut.get(), &byte, 1) == 0;
}

// -1 when the host has not ended in time or the wait failed. Otherwise the exit code, or 128 plus
// the signal number, e.g. 137 for SIGKILL (9).
int HostProcess::waitExit(int timeoutMs) {
  using Kind = tl::platform::ChildProcess::Outcome::Kind;
  const std::optional<tl::platform::ChildProcess::Outcome> outcome =
      mHost->waitFor(std::chrono::milliseconds(timeoutMs));
  if (!outcome || outcome->kind == Kind::WaitFailed) return -1;
  return outcome->kind == Kind::Exited ? outcome->exitCode : 128 + outcome->signal;
}

std::string linkHostInVersionFolder(const std::string& program, const std::string& base,
                                    const std::string& version) {
  fs::path folder = fs::path(base) / version / "host" / "bin";
  fs::create_directories(folder);
  fs::path link = folder / "KVTAHostApp";
  // Lays out <base>/<version>/host/bin/KVTAHostApp as a link to the program.
  fs::create_symlink(program, link);
  // The host finds the media SDK in the "lib" folder beside it; without it the call engine
  // does not start and the page is answered "onPluginFail".
  fs::path lib = fs::path(program).parent_path() / "lib";
  if (fs::exists(lib)) fs::create_directory_symlink(lib, folder / "lib");
  return link.string();
}

// Joins every regular file under dir recursively, in directory iteration order, which is unsorted.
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

// Not recursive, and directories whose names end in `suffix` are listed too. An empty suffix
// matches every entry, and a missing dir gives an empty list.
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
