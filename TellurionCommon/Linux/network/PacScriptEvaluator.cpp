/*
 * Runs a PAC script in the pactester program and collects its answer. The child's standard output
 * and error go to two pipes, and a poll loop reads both until they close or the deadline passes.
 * The child is killed on timeout and reaped in every case. A process-wide mutex lets only one
 * evaluation run at a time. The answer is the trimmed output when the program exits with status 0;
 * otherwise the error holds the reason or the program's own error text.
 */
#include "PacScriptEvaluator.h"

#include "DefaultRouteAddress.h"
#include "ChildProcess.h"
#include "UniqueFd.h"

#include <boost/algorithm/string/trim.hpp>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace {
using tl::platform::ChildProcess;
using tl::platform::UniqueFd;

// An answer is one short line; anything longer is not a PAC answer and is cut.
constexpr size_t kMaxOutputBytes = 64u << 10;

// A function-local static, so the mutex is constructed once, on first use, from whichever thread
// gets there first.
std::mutex& evaluationGate() {
  static std::mutex gate;
  return gate;
}
}  // namespace

PacEvaluation evaluatePacFile(const std::string& scriptPath, const std::string& url,
                              const std::string& host, std::chrono::milliseconds limit) {
  std::lock_guard<std::mutex> serialised(evaluationGate());
  PacEvaluation result;
  UniqueFd outRead, outWrite, errRead, errWrite;
  if (!UniqueFd::makePipe(outRead, outWrite) || !UniqueFd::makePipe(errRead, errWrite)) {
    result.error = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  ChildProcess::Options options;
  options.input = ChildProcess::Stream::null();
  options.output = ChildProcess::Stream::descriptor(outWrite.get());
  options.error = ChildProcess::Stream::descriptor(errWrite.get());
  // The arguments go to the program as they are; no shell ever sees them.
  options.argv = {kPacEngineProgram, "-p", scriptPath, "-u", url, "-h", host};
  // pacparser's own myIpAddress() resolves the machine's name, which Debian maps to a loopback
  // address; a script that tells networks apart by it wants the address the machine goes out on.
  const std::string ownAddress = defaultRouteAddress();
  if (!ownAddress.empty()) {
    options.argv.push_back("-c");
    options.argv.push_back(ownAddress);
  }
  int spawnError = 0;
  std::optional<ChildProcess> child = ChildProcess::start(options, spawnError);
  // Our copies of the write ends must close now, because a pipe reports end of file only when
  // every writer, the child included, has closed it, and the loop waits for exactly that.
  outWrite.reset();
  errWrite.reset();
  if (!child) {
    result.error = std::string("cannot start ") + kPacEngineProgram + ": " + std::strerror(spawnError);
    return result;
  }

  std::string out, err;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timedOut = false;
  // The loop runs until both read ends have been reset after end of file or an error, or until
  // time runs out.
  while (outRead.get() >= 0 || errRead.get() >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
    // Each pass waits only for the time left, so the whole loop keeps within limit.
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    UniqueFd* ends[2] = {&outRead, &errRead};
    std::string* sinks[2] = {&out, &err};
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        // Output past 64 KiB is still read but thrown away, which keeps the pipe drained so the
        // child does not block on a full pipe.
        if (sinks[i]->size() < kMaxOutputBytes)
          sinks[i]->append(buffer, std::min<size_t>(n, kMaxOutputBytes - sinks[i]->size()));
      } else if (n == 0 || errno != EINTR) {
        ends[i]->reset();
      }
    }
  }
  // SIGKILL comes before the blocking wait, so a hung script cannot hold this thread once time is
  // up.
  if (timedOut) child->kill(SIGKILL);
  const ChildProcess::Outcome outcome = child->wait();
  boost::algorithm::trim(out);
  boost::algorithm::trim(err);
  if (timedOut) {
    result.error = "the proxy script did not answer within " + std::to_string(limit.count()) + " ms";
  } else if (outcome.kind != ChildProcess::Outcome::Kind::Exited || outcome.exitCode != 0) {
    result.error = err.empty() ? "the proxy script engine failed" : err;
  } else {
    result.ok = true;
    result.answer = out;
  }
  return result;
}
