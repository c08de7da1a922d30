/*
 * Shared test helpers: a per-process data folder exported through XDG variables, file reading,
 * sanitizer options for tests that expect crashes, repeatable pseudo-random bytes, and running a
 * program with one output stream captured. dataHome() creates its folder once and is forced during
 * static initialisation, so later calls and child processes see the same variables.
 */
#include "TestEnvironment.h"

#include <algorithm>

#include "ChildProcess.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <random>

#include <unistd.h>


namespace tltest {

const std::string& dataHome() {
  // The lambda runs on first use only, so later calls get the same folder and don't set the
  // variables again.
  static const std::string home = [] {
    std::string dir = makeTempDir("xdg");
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    return dir;
  }();
  return home;
}

std::string companyFolder() { return dataHome() + "/Vantreo/"; }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string readLog(const std::string& path) {
  std::string text = readFile(path);
  // Cuts at the first NUL. When there is none, find returns npos and min keeps the full size. For
  // example "ab\0\0" becomes "ab".
  text.resize(std::min(text.size(), text.find('\0')));
  return text;
}

std::vector<std::string> crashTestEnvironment() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  const char* tsan = std::getenv("TSAN_OPTIONS");
  const std::string handlersOff = "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0";
  std::string tsanHandlersOff = handlersOff;
  // TSAN_OPTIONS separates its flags with spaces, so the same list is rewritten with spaces for
  // it.
  std::replace(tsanHandlersOff.begin(), tsanHandlersOff.end(), ':', ' ');
  return {std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":" + handlersOff,
          std::string("TSAN_OPTIONS=") + (tsan != nullptr ? tsan : "") + " report_signal_unsafe=0 " +
              tsanHandlersOff};
}

std::string randomBytes(std::size_t size) {
  // The fixed seed gives the same bytes on every run. Each byte is the low 8 bits of one draw.
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& workingFolder,
                         int capturedFd) {
  ProgramResult result;
  // The captured stream goes to a file in a temporary folder that is removed when this function
  // returns, after the file has been read back.
  const TempFolder captureDir("run");
  const std::string capturePath = captureDir.path() + "/captured.txt";
  using tl::platform::ChildProcess;
  ChildProcess::Options options;
  options.argv = argv;
  options.searchPath = true;
  options.input = ChildProcess::Stream::null();
  (capturedFd == 1 ? options.output : options.error) = ChildProcess::Stream::file(capturePath);
  (capturedFd == 1 ? options.error : options.output) = ChildProcess::Stream::null();
  options.workingFolder = workingFolder;
  int err = 0;
  if (std::optional<ChildProcess> child = ChildProcess::start(options, err)) {
    const ChildProcess::Outcome outcome = child->wait();
    // exitStatus is set only for a normal exit. A signalled child leaves the ProgramResult
    // default.
    if (outcome.kind == ChildProcess::Outcome::Kind::Exited) result.exitStatus = outcome.exitCode;
    result.captured = readFile(capturePath);
  } else {
    result.captured = "cannot start " + argv[0] + ": error " + std::to_string(err);
  }
  return result;
}

namespace {
// Runs before main, so the variables are set before anything logs.
const bool kInitialised = (dataHome(), true);
}  // namespace

}  // namespace tltest
