// Downloads one signed 50 MB update archive from a loopback HTTPS server through the test
// browser (tl_plugin_browser running a page with an update instance of the call object: the
// browser's stream, the plug-in's collection of the blocks, the signature check and the save to
// download.vz) and, as the anchor, with curl fetching the archive and its signature into files.
// The figure is throughput (MB/s) from the start of the download to the saved archive, as the
// page measures it (from its "onCallbacksRegistered" call to the launcher's failure event, the
// installation having no broker); curl's is its wall time. Project and anchor alternate.
//
//   UpdateDownload_bench [pairs]   (at least 5; needs python3, openssl and curl)
#include "BenchPairs.h"
#include "ChildProcess.h"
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

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kArchiveBytes = 50u << 20;

// Runs argv; its standard output, or nullopt when it fails.
std::optional<std::string> run(const std::vector<std::string>& argv) {
  const tltest::ProgramResult result = tltest::runProgram(argv, {}, 1);
  if (result.exitStatus != 0) return std::nullopt;
  return result.captured;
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

  auto project = [&]() -> double {
    fs::remove(saved);
    const std::optional<std::string> out =
        run({std::string(TL_BIN_DIR) + "/tl_plugin_browser", "--plugin", running + "npTellurion.so",
             "--ca-file", server.caFile(), "--seconds", "120", page});
    // 1012: the launcher found no broker, after the archive was verified and saved.
    const std::size_t at = out ? out->find("code 1012 ms ") : std::string::npos;
    if (at == std::string::npos || !fs::exists(saved) || fs::file_size(saved) != kArchiveBytes) {
      std::fprintf(stderr, "the browser's download failed: %s\n", out ? out->c_str() : "no output");
      std::exit(1);
    }
    const double seconds = std::atof(out->c_str() + at + 13) / 1000.0;
    return megabytes / seconds;
  };
  auto anchor = [&]() -> double {
    const std::string target = work + "/curl.vz";
    const auto start = std::chrono::steady_clock::now();
    const bool ok = run({"curl", "-sf", "--cacert", server.caFile(), "-o", target, server.url("update.vz"),
                         "-o", target + ".sig", server.url("update.vz.sig")})
                        .has_value();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok || fs::file_size(target) != kArchiveBytes) {
      std::fprintf(stderr, "curl failed\n");
      std::exit(1);
    }
    fs::remove(target);
    return megabytes / seconds;
  };
  const std::vector<double> ratios = bench::runPairs("update_download", "MB/s", pairs, project, anchor);
  fs::remove_all(work);
  std::printf("%s\n", bench::ratioLine("update_download", bench::spreadOf(ratios).median, ">=", 0.8).c_str());
  return 0;
}
