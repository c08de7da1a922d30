#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Helpers of the broker tests: running a program, reading a folder tree, writing archives.
namespace brokertest {

struct RunResult {
  int exitStatus = -1;  // -1 when the program did not exit normally
  std::string output;   // its standard output
};

// Runs `argv` (argv[0] a path, or a program name looked up in PATH) with the test's environment,
// in `workingFolder` when one is given, standard output captured.
RunResult run(const std::vector<std::string>& argv, const std::string& workingFolder = {});

// Every path below `root` (files, folders, links), relative to it, sorted; folders end in "/".
std::vector<std::string> listTree(const std::string& root);

void writeFile(const std::string& path, const std::string& content);

struct ZipEntry {
  std::string name;     // stored as given, "\" and ".." included
  std::string content;  // ignored for a name ending in a separator
  bool stored = false;  // no compression, so the data can be found and damaged in the file
  // When set, the entry is deflated here and its headers claim this size (and the checksum of
  // that many first bytes) whatever the data inflates to.
  std::optional<std::uint64_t> declaredSize{};
};
// Writes a ZIP archive with minizip's writer, or adds the entries to an existing one.
void writeZip(const std::string& path, const std::vector<ZipEntry>& entries, bool append = false);

// Runs a shell-free program and fails the test when it does not exit with 0.
void runOk(const std::vector<std::string>& argv, const std::string& workingFolder = {});

}  // namespace brokertest
