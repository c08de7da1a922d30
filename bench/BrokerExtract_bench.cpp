// Extracts one 50 MB archive of mixed files (many small text files, compressible logs, random
// binaries) with the update broker (its signature check included) and with the two anchors a
// user would pick: the unzip program and Python's zipfile module (`python3 -m zipfile -e`, zlib
// underneath, the fastest plain extractor here). Broker and each anchor alternate, pair after
// pair, after an unrecorded pair; each run unpacks into a folder that does not exist yet, and
// everything else (linking the broker's archive copy, which it deletes when done, deleting the
// last run's output, flushing it to disk) happens outside the timed part. Each ratio is the
// median of its pairs' ratios.
//
//   BrokerExtract_bench [pairs]   (at least 5; needs the zip and unzip programs and python3)
#include "BenchPairs.h"
#include "ChildProcess.h"

#include "TempFolder.h"
#include "UpdateKeys.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Processor time (user and system) of the last program that run() waited for: beside the wall
// time, it shows how much of a figure is the machine's other load.
double lastCpuSeconds = 0;

int run(const std::vector<std::string>& argv, const std::string& workingFolder = {}) {
  using tl::platform::ChildProcess;
  ChildProcess::Options options;
  options.argv = argv;
  options.searchPath = true;
  options.output = ChildProcess::Stream::null();
  options.workingFolder = workingFolder;
  int error = 0;
  std::optional<ChildProcess> child = ChildProcess::start(options, error);
  if (!child) return -1;
  const ChildProcess::Outcome outcome = child->wait();
  lastCpuSeconds = std::chrono::duration<double>(outcome.cpuTime).count();
  return outcome.kind == ChildProcess::Outcome::Kind::Exited ? outcome.exitCode : -1;
}

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// About 50 MB compressed: 2000 small text files, 20 compressible logs, 12 random binaries.
void makeTree(const fs::path& folder) {
  std::mt19937 random(42);
  auto randomBytes = [&](std::size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  };
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    for (int line = 0; line < 40; ++line) text += "resource " + std::to_string(i) + " line " + std::to_string(line) + "\n";
    writeFile(folder / "res" / ("dir" + std::to_string(i % 40)) / ("file" + std::to_string(i) + ".txt"), text);
  }
  for (int i = 0; i < 20; ++i) {
    std::string log;
    while (log.size() < 1000000) log += "2024-May-17 10:00:00.000000 [ INFO] [update] extracting entry " + std::to_string(log.size()) + "\n";
    writeFile(folder / "logs" / ("log" + std::to_string(i) + ".txt"), log);
  }
  for (int i = 0; i < 12; ++i) writeFile(folder / "lib" / ("lib" + std::to_string(i) + ".so"), randomBytes(4u << 20));
}

// Seconds that `once` takes; negative when it fails.
double timed(const std::function<bool()>& once) {
  auto start = std::chrono::steady_clock::now();
  if (!once()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The seconds of a run that succeeded; a failed run ends the benchmark.
double checked(const char* side, double seconds) {
  if (seconds <= 0) {
    std::fprintf(stderr, "a %s run failed\n", side);
    std::exit(1);
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = std::max(5, argc > 1 ? std::atoi(argv[1]) : 7);
  // Removed at exit, also when a failed run ends the benchmark.
  const fs::path work = tltest::makeTempDir("extract-bench");
  // The broker works only inside its company folder, <XDG_DATA_HOME>/Vantreo.
  ::setenv("XDG_DATA_HOME", work.c_str(), 1);
  makeTree(work / "tree");
  const fs::path archive = work / "update.zip";
  if (run({"zip", "-q", "-r", archive.string(), "."}, (work / "tree").string()) != 0) {
    std::fprintf(stderr, "zip failed\n");
    return 1;
  }
  const fs::path company = work / "Vantreo";
  fs::create_directories(company / "Tellurion" / "1.0");
  // The broker installs only a signed archive, checked against the running version's key: its
  // check is part of the timed work.
  const tltest::UpdateKey key = tltest::makeUpdateKey((work / "key").string());
  tltest::installUpdateKey(key, (company / "Tellurion" / "1.0").string());
  const fs::path signature = work / "update.zip.sig";
  tltest::signArchive(key, archive.string(), "2.0", signature.string());

  const fs::path product = company / "Tellurion";
  const fs::path copy = company / "download.vz";
  const fs::path unpacked = work / "unpacked";
  // The archive is signed for this version.
  const fs::path next = product / "2.0";
  // Untimed before each run: the broker deletes its archive after success, so it gets a fresh
  // link each time; each side starts with nothing of the other's output waiting to be written back.
  auto clearOutputs = [&] {
    fs::remove_all(next);
    fs::remove_all(unpacked);
    ::sync();
  };
  std::vector<double> cpuRatios;
  double brokerCpu = 0;
  auto runBroker = [&] {
    clearOutputs();
    fs::remove(copy);
    fs::create_hard_link(archive, copy);
    fs::remove(copy.string() + ".sig");
    fs::create_hard_link(signature, copy.string() + ".sig");
    const double seconds = timed([&] {
      return run({BROKER_PATH, "--source=" + (product / "1.0").string() + "/",
                  "--destination=" + next.string() + "/", "--zip=" + copy.string(), "--compatible=false"}) == 0;
    });
    brokerCpu = lastCpuSeconds;
    return checked("broker", seconds);
  };
  // The anchors: what a user would unpack the archive with.
  auto runAnchor = [&](const char* name, const std::vector<std::string>& command) {
    clearOutputs();
    const double seconds = checked(name, timed([&] { return run(command) == 0; }));
    cpuRatios.push_back(lastCpuSeconds > 0 ? brokerCpu / lastCpuSeconds : 0);
    return seconds;
  };
  std::printf("archive: %.1f MB (%ju bytes compressed)\n", static_cast<double>(fs::file_size(archive)) / 1e6,
              static_cast<std::uintmax_t>(fs::file_size(archive)));
  const std::vector<double> unzipRatios = bench::runPairs("broker/unzip", "s", pairs, runBroker, [&] {
    return runAnchor("unzip", {"unzip", "-q", "-o", archive.string(), "-d", unpacked.string()});
  });
  const std::vector<double> zipfileRatios = bench::runPairs("broker/zipfile", "s", pairs, runBroker, [&] {
    return runAnchor("zipfile", {"python3", "-m", "zipfile", "-e", archive.string(), unpacked.string()});
  });
  // Processor time (user and system) beside the wall time shows how much of a figure is the
  // machine's other load; each anchor run is compared with the broker run before it.
  const bench::Spread cpu = bench::spreadOf(cpuRatios);
  std::printf("processor time broker/anchor: median %.3f (min %.3f, max %.3f)\n", cpu.median, cpu.min, cpu.max);
  std::printf("%s\n", bench::ratioLine("broker_extract", bench::spreadOf(unzipRatios).median, "<=", 0.5).c_str());
  std::printf("%s\n", bench::ratioLine("broker_extract_vs_zipfile", bench::spreadOf(zipfileRatios).median, "<=", 1.0).c_str());
  return 0;
}
