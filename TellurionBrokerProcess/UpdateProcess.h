#pragma once

#include <string>

// The broker's run: reads its command line and runs the update or the cleanup mode. Built by
// main() on its stack; one thread.
//
//   update:  --source=<running version folder>/ --destination=<new version folder>/
//            --zip=<archive> --compatible=<true|false>
//   cleanup: --source=<running version folder>/<plug-in library> --cleanup=true
class UpdateProcess {
 public:
  // `argv` must outlive the object (it is main()'s own).
  UpdateProcess(int argc, char** argv);
  ~UpdateProcess();
  UpdateProcess(const UpdateProcess&) = delete;
  UpdateProcess& operator=(const UpdateProcess&) = delete;

  // 0 or one of the codes of ExitCodes.h.
  [[nodiscard]] int exec();

 private:
  void printUsage() const;

  int argc;
  char** argv;
  std::string source;
  std::string destination;
  bool compatible;
  std::string zip;
};
