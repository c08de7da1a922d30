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
// The dump is written with async-signal-safe calls only, before any callback runs; the dump
// callback hears whether every write of it went in. The callbacks then run inside the signal
// handler, as the log's crash lines (LogFile::crashLinesBegin()): the logger writes their lines
// with no lock, no heap and no time zone lookup, so a crash that holds any of those still leaves
// its lines. A callback that blocks anyway is ended by a watchdog alarm, which ends the process by
// the crash's own signal.
//
// One crash at a time: a crash on a second thread while a crash is handled waits in the handler
// (the process normally ends by the first one's signal meanwhile); a crash inside the handling
// (in a callback) is passed on at once.
//
// Each library that links this (the host program, each plug-in in a browser) has a handler of its
// own. A handler ends by passing the signal on to the action it found when it was installed (the
// handler of a library installed earlier, the program's own, or the default action): a fault
// comes back to that action as the kernel raised it, a signal that was sent is sent again. So with
// two plug-ins in one browser both write their dumps and crash lines, whichever was installed
// last; and a program's handler that resolves the fault (maps a guard page) lets the program go
// on, with its logs working. That signal then goes to the program's handler from then on.
//
// One handler per library; construct it on the main thread. The destructor puts back the actions
// and the alternate stack that were in place before, unless another library's handler was
// installed over them since: that handler passes signals on to ours, so ours then stays (without
// dump or callbacks, only passing the signal on) and its library stays loaded.
class CrashHandler {
 public:
  // Called before the callbacks' answer matters no more: the dump is already written.
  using FilterCallback = bool (*)(void* context);
  // `dumpFolder` and `dumpId` name the dump written; `succeeded` whether all of it was.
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
