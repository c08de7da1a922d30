#pragma once

#include "ChildProcess.h"

#include <cstdint>
#include <optional>
#include <string>

// One running dxq_test_window (on the display DISPLAY names), driven through its standard input.
// Each call waits for the program's answer line, which it writes only once the server (and the
// window manager) shows the result. Used on one thread.
class TestWindowProcess {
 public:
  // Runs `program` (the built test-window program, or a copy of it under another name).
  explicit TestWindowProcess(const std::string& program = defaultProgram());
  ~TestWindowProcess();
  TestWindowProcess(const TestWindowProcess&) = delete;
  TestWindowProcess& operator=(const TestWindowProcess&) = delete;

  // The path of the built program.
  static std::string defaultProgram();
  // Copies the program to `folder`/`name` (a copy, not a link: /proc/<pid>/exe resolves links)
  // and answers the copy's path.
  static std::string copyAs(const std::string& folder, const std::string& name);

  // Creates a window with those options (see the program's header) and answers its id; 0 on error.
  uint64_t create(const std::string& name, const std::string& options);
  // Creates and maps; 0 on error.
  uint64_t show(const std::string& name, const std::string& options);
  // Sends one command line and answers the program's answer line ("" when it has ended, or has
  // not answered within a limit far above its own).
  std::string command(const std::string& line);
  int pid() const { return mProcess ? mProcess->pid() : -1; }

 private:
  std::optional<tl::platform::ChildProcess> mProcess;
  int mToChild = -1;
  int mFromChild = -1;
  std::string mBuffered;
};
