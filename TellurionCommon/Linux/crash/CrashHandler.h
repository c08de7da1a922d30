#pragma once

#include <memory>
#include <string>

namespace tl::platform {

// The process's crash handler: on SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT it writes a dump
// file into the dump folder (signal, fault address, thread, the stack as return addresses and the
// process's memory map for resolving them), then lets the signal end the process as it would
// have. The handler runs on an alternate stack, so a stack overflow of the installing thread is
// caught too.
//
// The dump is written with async-signal-safe calls only, before any callback runs. The callbacks
// then run inside the signal handler: they may log, but a crash inside the logger or the heap can
// block them, so a watchdog alarm ends the process if they do not return in time. Each line they
// log is in its file when the logging call returns.
//
// Each library that links this (the host program, each plug-in in a browser) has a handler of its
// own. A handler ends by passing the signal on to the action it found when it was installed (the
// handler of a library installed earlier, or the default action), so with two plug-ins in one
// browser both write their dumps and crash lines, whichever was installed last.
//
// One handler per library; construct it on the main thread. The destructor puts back the actions
// and the alternate stack that were in place before, unless another library's handler was
// installed over them since: that handler passes signals on to ours, so ours then stays (without
// dump or callbacks, only passing the signal on) and its library stays loaded.
class CrashHandler {
 public:
  // Called before the callbacks' answer matters no more: the dump is already written.
  using FilterCallback = bool (*)(void* context);
  // `dumpFolder` and `dumpId` name the dump written; `succeeded` tells whether it was.
  using DumpCallback = bool (*)(const char* dumpFolder, const char* dumpId, void* context,
                                bool succeeded);

  // Extension of the dump files, named "<program>-<seconds since 1970>-<pid>.dmp".
  static constexpr const char* kDumpExtension = ".dmp";

  CrashHandler(const std::string& dumpFolder, const std::string& programName, FilterCallback filter,
               DumpCallback dumpCallback, void* context);
  ~CrashHandler();

  CrashHandler(const CrashHandler&) = delete;
  CrashHandler& operator=(const CrashHandler&) = delete;

  struct State;

 private:
  std::unique_ptr<State> mState;
};

}  // namespace tl::platform
