#pragma once

#include <memory>
#include <string>

namespace tl::platform {

// The process's crash handler: on SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT it asks the filter
// callback, writes a dump file into the dump folder (signal, fault address, thread, the stack as
// return addresses and the process's memory map for resolving them), calls the dump callback,
// then lets the signal end the process as it would have. The handler runs on the thread's
// alternate stack (ThreadSignalStack), so a stack overflow is caught too: the handler makes one
// for the installing thread, and every thread the project starts makes its own (startThread()).
//
// The callbacks run inside the signal handler, as the log's crash lines
// (LogFile::crashLinesBegin()): the logger writes their lines with no lock, no heap and no time
// zone lookup, so a crash that holds any of those still leaves its lines. A filter that answers
// false leaves no dump and no dump callback. The dump is written with async-signal-safe calls
// only; it stops a byte short of the process's file size limit (RLIMIT_FSIZE), as the log does, so
// that no write of it raises SIGXFSZ, and the dump callback hears whether all of it was written.
// A handling (filter, dump, dump callback) that blocks anyway is ended by a watchdog alarm after
// 3 seconds, which ends the process by the crash's own signal; the program's own real-time timer
// and SIGALRM action are back once the handling is over.
//
// One crash at a time: a crash on a second thread while a crash is handled waits in the handler
// until that handling is over, and is handled next unless the first crash's signal ends the
// process meanwhile; a crash inside the handling (in a callback) is passed on at once.
//
// Each library that links this (the host program, each plug-in in a browser) has a handler of its
// own. A handler ends by passing the signal on to the action it found when it was installed: the
// handler of a library installed earlier or the program's own is called, with the signal's
// details; the default action (also in place of an ignored one) ends the process, a fault when
// its instruction fails again, a signal that was sent at once. So with two plug-ins in one
// browser both write their dumps and crash lines, whichever was installed last. The crash may be
// resolved on the way: a program's handler that maps the faulting guard page, or memory mapped
// by another thread meanwhile, so that the fault's instruction succeeds when the handler returns.
// The program then goes on with its logs working and the handler in place for its next crash.
// A fault that comes back (the same thread, signal and address as the one just handled) goes to
// the action before ours without a second dump.
//
// One handler per library; construct it on the main thread. The destructor puts back the actions
// and the alternate stack that were in place before, unless another library's handler was
// installed over them since: that handler passes signals on to ours, so ours then stays (without
// dump or callbacks, only passing the signal on) and its library stays loaded.
class CrashHandler {
 public:
  // Asked first: true lets the dump be written and the dump callback called.
  using FilterCallback = bool (*)(void* context);
  // `dumpFolder` and `dumpId` name the dump written; `succeeded` whether all of it was.
  using DumpCallback = bool (*)(const char* dumpFolder, const char* dumpId, void* context,
                                bool succeeded);

  // Extension of the dump files, named "<program>-<seconds since 1970>-<pid>.dmp"; a later dump
  // of the same process in the same second gets "-2", "-3"... after the pid, so none is written
  // over.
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
