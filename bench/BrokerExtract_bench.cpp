// Extracts one 50 MB archive of mixed files (many small text files, compressible logs, random
// binaries) with the update broker and with the unzip program, and prints both times and their
// ratio. Each tool runs several times on a fresh folder; the best run counts.
//
//   BrokerExtract_bench [runs]   (needs the zip and unzip programs)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

int run(const std::vector<std::string>& argv, const std::string& workingFolder = {}) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  pid_t pid = 0;
  int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

double bestSeconds(int runs, const std::function<bool()>& once) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!once()) return -1;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  char pattern[] = "/tmp/tl-extract-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path work = pattern;
  ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
  fs::create_directories(work / "data");
  makeTree(work / "tree");
  const fs::path archive = work / "update.zip";
  if (run({"zip", "-q", "-r", archive.string(), "."}, (work / "tree").string()) != 0) {
    std::fprintf(stderr, "zip failed\n");
    return 1;
  }
  const fs::path company = work / "Vantreo";
  fs::create_directories(company / "Tellurion" / "1.0");

  int round = 0;
  double broker = bestSeconds(runs, [&] {
    const fs::path next = company / "Tellurion" / ("2." + std::to_string(round++));
    const fs::path copy = company / "download.vz";
    fs::remove(copy);
    fs::create_hard_link(archive, copy);  // the broker deletes its archive after success
    bool ok = run({BROKER_PATH, "--source=" + (company / "Tellurion" / "1.0").string() + "/",
                   "--destination=" + next.string() + "/", "--zip=" + copy.string(), "--compatible=false"}) == 0;
    fs::remove_all(next);
    return ok;
  });
  double unzip = bestSeconds(runs, [&] {
    const fs::path target = work / ("unzip" + std::to_string(round++));
    bool ok = run({"unzip", "-q", "-o", archive.string(), "-d", target.string()}) == 0;
    fs::remove_all(target);
    return ok;
  });
  std::printf("archive: %.1f MB (%ju bytes compressed), best of %d runs\n",
              static_cast<double>(fs::file_size(archive)) / 1e6, static_cast<std::uintmax_t>(fs::file_size(archive)), runs);
  std::printf("broker: %.3f s\nunzip:  %.3f s\nbroker/unzip: %.2f\n", broker, unzip,
              broker > 0 && unzip > 0 ? broker / unzip : 0.0);
  fs::remove_all(work);
  return broker > 0 && unzip > 0 ? 0 : 1;
}
