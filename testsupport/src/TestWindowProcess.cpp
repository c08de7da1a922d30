/*
 * Drives a helper window program through a line protocol on two pipes: each command is one line
 * written to its standard input, and each answer is one line read from its standard output.
 * command() answers empty while either descriptor is negative or a write fails. create() and
 * show() turn an answer of the form "ok <id>" into a numeric id, with 0 for any failure. The
 * destructor asks the child to quit, closes both pipes, then stops it.
 */
#include "TestWindowProcess.h"

#include "ChildStop.h"
#include "WaitUntil.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace {

// Above the program's own limit on each of its waits for the server, of which a command has a few.
constexpr std::chrono::seconds kAnswerLimit{60};

}  // namespace

TestWindowProcess::TestWindowProcess(const std::string& program) {
  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return;
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return;
  }
  using tl::platform::ChildProcess;
  ChildProcess::Options options;
  options.argv = {program};
  options.input = ChildProcess::Stream::descriptor(input[0]);
  options.output = ChildProcess::Stream::descriptor(output[1]);
  options.killOnDestroy = true;
  int error = 0;
  mProcess = ChildProcess::start(options, error);
  ::close(input[0]);
  ::close(output[1]);
  // The parent keeps only the write end of the input and the read end of the output. The child's
  // ends are closed above, so closing mToChild later gives the child end of input.
  mToChild = input[1];
  mFromChild = output[0];
  // A child that ended must not end the test with SIGPIPE on the next command.
  ::signal(SIGPIPE, SIG_IGN);
}

TestWindowProcess::~TestWindowProcess() {
  if (mToChild >= 0) {
    // Sent while mToChild is still open, since command() writes to it.
    command("quit");
    ::close(mToChild);
  }
  if (mFromChild >= 0) ::close(mFromChild);
  // It ends by itself on "quit" or at the end of its input.
  if (mProcess) tltest::stopChild(*mProcess, "dxq_test_window", tltest::kStopGrace);
}

std::string TestWindowProcess::defaultProgram() { return TL_TESTS_DIR "/dxq_test_window"; }

std::string TestWindowProcess::copyAs(const std::string& folder, const std::string& name) {
  const std::filesystem::path target = std::filesystem::path(folder) / name;
  std::filesystem::copy_file(defaultProgram(), target, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(target, std::filesystem::perms::owner_all);
  return target.string();
}

uint64_t TestWindowProcess::create(const std::string& name, const std::string& options) {
  const std::string answer = command("create " + name + " " + options);
  // rfind at position 0 tests for the prefix "ok ". For the answer "ok 42" the id is 42.
  if (answer.rfind("ok ", 0) != 0) return 0;
  return std::stoull(answer.substr(3));
}

uint64_t TestWindowProcess::show(const std::string& name, const std::string& options) {
  const uint64_t id = create(name, options);
  // The window counts as shown only when the map command answers exactly "ok".
  if (id == 0 || command("map " + name) != "ok") return 0;
  return id;
}

std::string TestWindowProcess::command(const std::string& line) {
  if (mToChild < 0 || mFromChild < 0) return {};
  const std::string out = line + "\n";
  size_t sent = 0;
  while (sent < out.size()) {
    const ssize_t n = ::write(mToChild, out.data() + sent, out.size() - sent);
    if (n <= 0) return {};
    sent += static_cast<size_t>(n);
  }
  // quit gets no answer line, so reading one would wait up to the answer limit.
  if (line == "quit") return {};
  // Data after the answer's newline stays in mBuffered for the next command. A timeout or end of
  // output gives an empty answer.
  return tltest::readLine(mFromChild, mBuffered, kAnswerLimit).value_or("");
}
