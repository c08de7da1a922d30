// Each of our programs under a file size limit (RLIMIT_FSIZE), started with SIGXFSZ at its default
// action as any parent may start it.
#include "ChildProcess.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

using tl::platform::ChildProcess;

struct Program {
  const char* name;
  const char* path;
  std::vector<std::string> arguments;  // ones that make it write a text and end
};

// Every program of ours that starts with its own main(); the plug-ins are the browser's process.
const std::vector<Program>& ourPrograms() {
  static const std::vector<Program> programs = {
      {"host", KVTAHOSTAPP_PATH, {}},  // its input at its end: it captures its output and ends
      {"broker", BROKER_PATH, {}},      // no command: refused with a log line
      {"tl_register_plugin", REGISTER_PLUGIN_PATH, {}},
      {"tl_register_host", REGISTER_HOST_PATH, {}},
      {"tl_sign_update", SIGN_TOOL_PATH, {}},
      {"demo", DEMO_CALL_PATH, {"--no-such-option"}},
  };
  return programs;
}

// How `program` ended with its standard output and error in files of `folder`, under a file size
// limit of `limit` bytes (none when negative); `written` is what it wrote into all files there,
// `largest` the size of the largest.
ChildProcess::Outcome run(const Program& program, const std::string& folder, long limit, uint64_t& written,
                          uint64_t& largest) {
  boost::filesystem::remove_all(folder);
  boost::filesystem::create_directories(folder);
  ChildProcess::Options options;
  options.program = program.path;
  options.argv = {program.path};
  options.argv.insert(options.argv.end(), program.arguments.begin(), program.arguments.end());
  options.input = ChildProcess::Stream::null();
  options.output = ChildProcess::Stream::file(folder + "/out");
  options.error = ChildProcess::Stream::file(folder + "/err");
  options.defaultSignals = true;
  options.extraEnvironment = {"HOME=" + folder, "XDG_DATA_HOME=" + folder, "XDG_CONFIG_HOME=" + folder,
                              "XDG_RUNTIME_DIR=" + folder};
  rlimit before{};
  EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit capped = before;
  if (limit >= 0) capped.rlim_cur = static_cast<rlim_t>(limit);
  // The child inherits the limit; this process writes nothing while it holds.
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0);
  int error = 0;
  std::optional<ChildProcess> child = ChildProcess::start(options, error);
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  if (!child) {
    ADD_FAILURE() << "cannot start " << program.path << ": " << error;
    return {};
  }
  const ChildProcess::Outcome outcome = child->wait();
  written = 0;
  largest = 0;
  for (const auto& entry : boost::filesystem::recursive_directory_iterator(folder)) {
    if (!boost::filesystem::is_regular_file(entry.path())) continue;
    const uint64_t size = boost::filesystem::file_size(entry.path());
    written += size;
    largest = std::max(largest, size);
  }
  return outcome;
}

// Fails if a file size limit ends one of our programs (SIGXFSZ, signal 25, whose default action
// ends a process at its first write past the limit, with no line and its work cut short): each
// must end as it does without the limit, its writes past the limit failing like any failed write.
// Each writes a text without the limit, so the limit is met.
TEST(ProgramFileSizeLimitTest, NoLimitEndsOneOfOurPrograms) {
  const std::string base = tltest::makeTempDir("programlimit");
  for (const Program& program : ourPrograms()) {
    SCOPED_TRACE(program.name);
    uint64_t written = 0;
    uint64_t largest = 0;
    const ChildProcess::Outcome free = run(program, base + "/free", -1, written, largest);
    ASSERT_EQ(free.kind, ChildProcess::Outcome::Kind::Exited) << free.signal;
    ASSERT_GT(written, 0u);
    for (const long limit : {0L, 16L}) {
      SCOPED_TRACE(limit);
#ifdef __SANITIZE_THREAD__
      // ThreadSanitizer's runtime writes a file of its own before main() (its read-only shadow),
      // so a program built with it ends at a limit of 0 before any code of ours runs.
      if (limit == 0) continue;
#endif
      const ChildProcess::Outcome capped = run(program, base + "/capped", limit, written, largest);
      EXPECT_EQ(capped.kind, ChildProcess::Outcome::Kind::Exited) << "signal " << capped.signal;
      EXPECT_EQ(capped.exitCode, free.exitCode);
      EXPECT_LE(largest, static_cast<uint64_t>(limit));
    }
  }
  boost::filesystem::remove_all(base);
}

}  // namespace
