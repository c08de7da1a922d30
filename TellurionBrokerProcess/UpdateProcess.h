#pragma once

#include <exception>
#include <string>

// The broker's run: reads its command line and runs the update or the cleanup mode. Built by
// main() on its stack; one thread.
//
//   update:  --source=<running version folder>/ --destination=<new version folder>/
//            --zip=<archive> --compatible=<true|false>
//   cleanup: --source=<running version folder>/<plug-in library> --cleanup=true
//
// Each argument is recognised by its prefix in its place; a missing, unknown or misplaced one is
// a parse failure (usage text, 1020). Every path must lie where the launcher puts it, in the per-user company folder (see
// InstallationPaths.h); any other is refused as a parse failure before anything changes.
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
  // Prints the usage, logs the command line and `failure`; answers the parse-failure code.
  int refuseArguments(const std::exception& failure) const;

  int mArgc;
  char** mArgv;
  std::string mSource;
  std::string mDestination;
  bool mCompatible;
  std::string mZip;
};
