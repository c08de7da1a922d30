// Extracts one 50 MB archive of mixed files (many small text files, compressible logs, random
// binaries) with the update broker and with the unzip program (the anchor), and prints both
// times and their ratio. The two alternate, pair after pair; each run unpacks into a folder that
// does not exist yet, and everything else (linking the broker's archive copy, which it deletes
// when done, deleting the last run's output, flushing it to disk) happens outside the timed part.
// The ratio is the median of the pairs' ratios, with their minimum and maximum.
//
//   BrokerExtract_bench [pairs]   (at least 5; needs the zip and unzip programs)
#include "ChildProcess.h"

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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = std::max(5, argc > 1 ? std::atoi(argv[1]) : 11);
  char pattern[] = "/tmp/tl-extract-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path work = pattern;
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
  const fs::path unzipped = work / "unzipped";
  std::vector<double> brokerSeconds, unzipSeconds, ratios, cpuRatios;
  for (int pair = 0; pair < pairs; ++pair) {
    const fs::path next = product / "2.0";
    // Untimed: the broker deletes its archive after success, so it gets a fresh link each time;
    // both start with nothing of the other's output waiting to be written back.
    fs::remove_all(next);
    fs::remove_all(unzipped);
    fs::create_hard_link(archive, copy);
    fs::remove(copy.string() + ".sig");
    fs::create_hard_link(signature, copy.string() + ".sig");
    auto runBroker = [&] {
      ::sync();
      return timed([&] {
        return run({BROKER_PATH, "--source=" + (product / "1.0").string() + "/",
                    "--destination=" + next.string() + "/", "--zip=" + copy.string(), "--compatible=false"}) == 0;
      });
    };
    auto runUnzip = [&] {
      ::sync();
      return timed([&] { return run({"unzip", "-q", "-o", archive.string(), "-d", unzipped.string()}) == 0; });
    };
    // Each goes first in every other pair, so neither always meets the other's write-back.
    double broker = 0, unzip = 0, brokerCpu = 0, unzipCpu = 0;
    if (pair % 2 == 0) {
      broker = runBroker();
      brokerCpu = lastCpuSeconds;
      unzip = runUnzip();
      unzipCpu = lastCpuSeconds;
    } else {
      unzip = runUnzip();
      unzipCpu = lastCpuSeconds;
      broker = runBroker();
      brokerCpu = lastCpuSeconds;
    }
    if (broker <= 0 || unzip <= 0) {
      std::fprintf(stderr, "a run failed (broker %.3f s, unzip %.3f s)\n", broker, unzip);
      fs::remove_all(work);
      return 1;
    }
    brokerSeconds.push_back(broker);
    unzipSeconds.push_back(unzip);
    ratios.push_back(broker / unzip);
    cpuRatios.push_back(unzipCpu > 0 ? brokerCpu / unzipCpu : 0);
    std::printf("pair %d: broker %.3f s (cpu %.3f), unzip %.3f s (cpu %.3f), ratio %.3f (cpu %.3f)\n", pair + 1,
                broker, brokerCpu, unzip, unzipCpu, broker / unzip, cpuRatios.back());
  }
  std::printf("archive: %.1f MB (%ju bytes compressed), %d pairs\n",
              static_cast<double>(fs::file_size(archive)) / 1e6, static_cast<std::uintmax_t>(fs::file_size(archive)), pairs);
  std::printf("broker: median %.3f s (min %.3f, max %.3f)\n", median(brokerSeconds),
              *std::min_element(brokerSeconds.begin(), brokerSeconds.end()),
              *std::max_element(brokerSeconds.begin(), brokerSeconds.end()));
  std::printf("unzip:  median %.3f s (min %.3f, max %.3f)\n", median(unzipSeconds),
              *std::min_element(unzipSeconds.begin(), unzipSeconds.end()),
              *std::max_element(unzipSeconds.begin(), unzipSeconds.end()));
  std::printf("broker/unzip: median %.3f (min %.3f, max %.3f)\n", median(ratios),
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  std::printf("processor time broker/unzip: median %.3f (min %.3f, max %.3f)\n", median(cpuRatios),
              *std::min_element(cpuRatios.begin(), cpuRatios.end()),
              *std::max_element(cpuRatios.begin(), cpuRatios.end()));
  std::printf("RATIO broker_extract %.3f goal <= 0.5\n", median(ratios));
  fs::remove_all(work);
  return 0;
}
