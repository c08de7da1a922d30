// Downloads one signed 50 MB update archive from a loopback HTTPS server through the test
// browser (tl_plugin_browser running a page with an update instance of the call object: the
// browser's stream, the plug-in's collection of the blocks, the signature check and the save to
// download.vz) and, as the anchor, with curl fetching the archive and its signature into files.
// The figure is throughput (MB/s) over the same window on both sides: from the first request
// that reaches the server to the saved archive (the browser's: when the page hears the
// launcher's failure event, the installation having no broker, after the check and the save;
// curl's: when curl has ended). Project and anchor alternate, after an unrecorded pair.
//
//   UpdateDownload_bench [pairs]   (at least 5; needs python3, openssl and curl)
#include "BenchPairs.h"
#include "ChildProcess.h"
#include "UniqueFd.h"
#include "TestEnvironment.h"
#include "UpdateKeys.h"
#include "UpdateServer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kArchiveBytes = 50u << 20;
using Clock = std::chrono::steady_clock;

// Runs argv; its standard output, or nullopt when it fails.
std::optional<std::string> run(const std::vector<std::string>& argv) {
  const tltest::ProgramResult result = tltest::runProgram(argv, {}, 1);
  if (result.exitStatus != 0) return std::nullopt;
  return result.captured;
}

// When the first request of a run reached the server (its request log, emptied before the run).
std::optional<Clock::time_point> firstRequest(const std::string& requestLog) {
  std::ifstream log(requestLog);
  double seconds = 0;
  if (!(log >> seconds)) return std::nullopt;
  // The server wrote CLOCK_MONOTONIC, which is what steady_clock reads on Linux.
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

// Runs argv and returns the moment its standard output first held `marker` (nullopt when it never
// did, or the program failed), so the moment is taken as the page reports it, not when the
// program has wound down.
std::optional<Clock::time_point> runUntilOutput(const std::vector<std::string>& argv, const std::string& marker) {
  using tl::platform::ChildProcess;
  using tl::platform::UniqueFd;
  UniqueFd readEnd, writeEnd;
  if (!UniqueFd::makePipe(readEnd, writeEnd)) return std::nullopt;
  ChildProcess::Options options;
  options.argv = argv;
  options.output = ChildProcess::Stream::descriptor(writeEnd.get());
  options.killOnDestroy = true;
  int error = 0;
  std::optional<ChildProcess> child = ChildProcess::start(options, error);
  writeEnd.reset();
  if (!child) return std::nullopt;
  std::string out;
  std::optional<Clock::time_point> seen;
  char block[4096];
  for (ssize_t got; (got = ::read(readEnd.get(), block, sizeof block)) > 0;) {
    out.append(block, static_cast<std::size_t>(got));
    if (!seen && out.find(marker) != std::string::npos) seen = Clock::now();
  }
  const ChildProcess::Outcome outcome = child->wait();
  if (outcome.kind != ChildProcess::Outcome::Kind::Exited || outcome.exitCode != 0) {
    std::fprintf(stderr, "%s", out.c_str());
    return std::nullopt;
  }
  return seen;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = std::max(bench::kMinPairs, argc > 1 ? std::atoi(argv[1]) : 7);
  const std::string work = tltest::makeTempDir("download-bench");
  ::setenv("XDG_DATA_HOME", work.c_str(), 1);
  ::setenv("HOME", (work + "/home").c_str(), 1);
  const std::string running = work + "/Vantreo/Tellurion/2.1.0/";
  fs::create_directories(running + "lib");
  fs::copy_file(fs::path(TL_BIN_DIR) / "npTellurion.so", running + "npTellurion.so");
  const tltest::UpdateKey key = tltest::makeUpdateKey(work + "/keys");
  tltest::installUpdateKey(key, running);

  const std::string served = work + "/served/";
  fs::create_directories(served);
  {
    std::mt19937 random(42);
    std::string bytes(kArchiveBytes, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::ofstream(served + "update.vz", std::ios::binary) << bytes;
  }
  tltest::signArchive(key, served + "update.vz", "2.2.0");
  updatetest::HttpsServer server(served, work);
  if (!server.started()) {
    std::fprintf(stderr, "the HTTPS server did not start\n");
    return 1;
  }

  const std::string page = work + "/page.js";
  std::ofstream(page) << "var el = embed('application/x-tellurion', {latestVersion: '2.2.0', latestVersionURL: '"
                      << server.url("update.vz") << "', compatibleVersion: '2.2.0'}, {});\n"
                      << R"JS(var started = 0;
el.addEventListener("onPluginReady", function () { started = Date.now(); el.onCallbacksRegistered(); });
el.addEventListener("onPluginFail", function (code) {
  console.log("code " + code + " ms " + (Date.now() - started));
  exit(0);
});
)JS";
  const double megabytes = static_cast<double>(kArchiveBytes) / 1e6;
  const std::string saved = work + "/Vantreo/download.vz";

  // Both sides are timed over the same window: from the first request that reaches the server
  // to the saved file (the browser's also checked), so neither program's start is inside it.
  auto project = [&]() -> double {
    fs::remove(saved);
    std::ofstream(server.requestLog(), std::ios::trunc);
    // 1012: the launcher found no broker, after the archive was verified and saved.
    const std::optional<Clock::time_point> end =
        runUntilOutput({std::string(TL_BIN_DIR) + "/tl_plugin_browser", "--plugin", running + "npTellurion.so",
                        "--ca-file", server.caFile(), "--seconds", "120", page},
                       "code 1012 ");
    const std::optional<Clock::time_point> start = firstRequest(server.requestLog());
    if (!end || !start || !fs::exists(saved) || fs::file_size(saved) != kArchiveBytes) {
      std::fprintf(stderr, "the browser's download failed\n");
      std::exit(1);
    }
    return megabytes / std::chrono::duration<double>(*end - *start).count();
  };
  auto anchor = [&]() -> double {
    const std::string target = work + "/curl.vz";
    std::ofstream(server.requestLog(), std::ios::trunc);
    const bool ok = run({"curl", "-sf", "--cacert", server.caFile(), "-o", target, server.url("update.vz"),
                         "-o", target + ".sig", server.url("update.vz.sig")})
                        .has_value();
    const Clock::time_point end = Clock::now();
    const std::optional<Clock::time_point> start = firstRequest(server.requestLog());
    if (!ok || !start || fs::file_size(target) != kArchiveBytes) {
      std::fprintf(stderr, "curl failed\n");
      std::exit(1);
    }
    fs::remove(target);
    return megabytes / std::chrono::duration<double>(end - *start).count();
  };
  const std::vector<double> ratios = bench::runPairs("update_download", "MB/s", pairs, project, anchor);
  std::printf("%s\n", bench::ratioLine("update_download", bench::spreadOf(ratios).median, ">=", 0.8).c_str());
  return 0;
}
