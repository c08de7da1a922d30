#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "TempFolder.h"

// The test process's private company folder: XDG_DATA_HOME points at a fresh temporary folder
// before the first log line, so tests never touch the real user's files.
namespace tltest {
const std::string& dataHome();
std::string companyFolder();  // dataHome() + "/Vantreo/"
std::string readFile(const std::string& path);
// A log file's lines: its text up to the first NUL byte (a log holds none; a reader that stops
// there is how a NUL would cost the lines after it).
std::string readLog(const std::string& path);
// The path of the log file this process has open whose name starts with `prefix` ("TLLog-" is
// the process logger's, "QENLog-" the SDK log sink's), as the kernel shows the process's open
// files (the process logger is made first, so its file is open); empty when none is open. A
// test reads the log a writer really writes, whatever name the writer chose.
std::string openLogPath(const std::string& prefix = "TLLog-");
// Every such file the process has open, in name order (a writer's file carries its start time).
std::vector<std::string> openLogPaths(const std::string& prefix);
// `size` bytes of a fixed pseudo-random sequence: archive contents that do not compress.
std::string randomBytes(std::size_t size);

// Environment entries for a program that a test crashes on purpose to see our crash handler at
// work: the sanitizers' own handlers of the crash signals are off (ours would pass the signal on to
// them, and they end the process their own way), and ThreadSanitizer accepts the handler's logging
// inside the signal handler. Each keeps the options the test runs with.
std::vector<std::string> crashTestEnvironment();

struct ProgramResult {
  int exitStatus = -1;   // -1 when the program did not exit normally
  std::string captured;  // what it wrote to the captured descriptor
};
// Runs `argv` (argv[0] a path, or a program name looked up in PATH) with the test's environment,
// in `workingFolder` when given, standard input from /dev/null, and descriptor `capturedFd`
// (1 or 2) captured; the other output goes to /dev/null.
ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& workingFolder,
                         int capturedFd);
}  // namespace tltest
