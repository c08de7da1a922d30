#include "CrashHandler.h"

#include "LogFile.h"
#include "ThreadSignalStack.h"
#include "UniqueFd.h"

#include <boost/stacktrace/safe_dump_to.hpp>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

namespace tl::platform {

namespace {
constexpr std::array<int, 5> kSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kMaxFrames = 128;
constexpr std::size_t kPathBytes = 4096;
// How long the handling (filter, dump, dump callback) may take before the process ends without
// the rest of it: a crashed program still on the screen for longer looks hung to its user.
constexpr time_t kWatchdogSeconds = 3;
// Faults of different threads that may come back at once: each thread's own comes back right
// after its handling, so a few cover every thread that crashed at about the same time.
constexpr std::size_t kRememberedFaults = 16;
// Dumps of one process within one second are told apart by a number after the id: "-2", "-3"...
constexpr int kMaxDumpsASecond = 9;

// Async-signal-safe text building into a fixed buffer.
class SafeText {
 public:
  void add(const char* text) {
    while (*text != '\0' && mSize + 1 < sizeof mBuffer) mBuffer[mSize++] = *text++;
    mBuffer[mSize] = '\0';
  }
  void addUnsigned(unsigned long long value, unsigned base = 10) {
    char digits[32];
    int count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0 && count < 32);
    char text[34];
    int at = 0;
    if (base == 16) {
      text[at++] = '0';
      text[at++] = 'x';
    }
    while (count > 0) text[at++] = digits[--count];
    text[at] = '\0';
    add(text);
  }
  const char* c_str() const { return mBuffer; }
  std::size_t size() const { return mSize; }
  void clear() {
    mSize = 0;
    mBuffer[0] = '\0';
  }

 private:
  char mBuffer[kPathBytes] = {};
  std::size_t mSize = 0;
};

// The dump file, written with async-signal-safe calls only; remembers whether every byte went in.
class DumpFile {
 public:
  // A new file (never one written before: an earlier dump of the same second keeps its own).
  explicit DumpFile(const char* path)
      : mFd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)),
        mTaken(!mFd.valid() && errno == EEXIST),  // before anything else can set errno
        mComplete(mFd.valid()) {}
  // Whether a file of that name was there already.
  bool taken() const { return mTaken; }
  void write(const SafeText& text) { write(text.c_str(), text.size()); }
  void copy(const char* path) {
    const UniqueFd in(::open(path, O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
      mComplete = false;
      return;
    }
    char block[4096];
    for (;;) {
      const ssize_t got = retryOnEintr([&] { return ::read(in.get(), block, sizeof block); });
      if (got < 0) mComplete = false;
      if (got <= 0) return;
      write(block, static_cast<std::size_t>(got));
    }
  }
  // Closes the file; whether it was made and all of it reached the file system (one that reports
  // a failed write only at the close included).
  bool close() {
    if (!mFd.valid()) return false;
    return ::close(mFd.release()) == 0 && mComplete;
  }

 private:
  // What passes the file size limit is left out, and the dump counts as not written.
  void write(const char* data, std::size_t size) {
    const std::size_t fits = size < mRoom ? size : static_cast<std::size_t>(mRoom);
    if (fits < size) mComplete = false;
    if (fits == 0) return;
    mRoom -= fits;
    mComplete = writeAll(mFd.get(), data, fits) && mComplete;
  }

  UniqueFd mFd;
  bool mTaken;
  bool mComplete;
  // Bytes the file may still take: a write past the limit could end the process by SIGXFSZ in the
  // middle of the dump, before its lines.
  uint64_t mRoom = belowFileSizeLimit(UINT64_MAX);
};

}  // namespace

struct CrashHandler::State {
  std::string dumpFolder;
  std::string programName;
  FilterCallback filter = nullptr;
  DumpCallback dumpCallback = nullptr;
  void* context = nullptr;
  // The installing thread's (the others the project starts make their own).
  std::unique_ptr<ThreadSignalStack> signalStack;
  // The kernel id of the thread whose crash the handler is handling, 0 while none: one crash at a
  // time, so that the first one's dump and lines are whole and its signal ends the process. Also
  // the futex word that a second crashing thread waits on.
  std::atomic<int> handlingThread{0};
  // The faults handled last and passed on, whose instructions run again when the handler
  // returns: one that fails again comes back from the same thread with the same signal and
  // address, and goes to the action before ours without a second handling. Guarded by the
  // handling's claim (handlingThread).
  struct PassedFault {
    int thread = 0;
    int signal = 0;
    void* address = nullptr;
  };
  std::array<PassedFault, kRememberedFaults> passedFaults{};
  std::size_t nextPassedFault = 0;
};

namespace {
static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "the futex waits on the atomic's own word");

// The one installed handler's state; read by the signal handler.
std::atomic<CrashHandler::State*> gState{nullptr};
// The signal of the crash whose handling the watchdog watches, 0 while none.
std::atomic<int> gWatchedSignal{0};

// This copy of the handler's place among the process's signal actions. Each library that links
// the handler (the host program, each plug-in in a browser) has its own copy; the action each
// found when it installed its own is the one its handler passes the signal on to, so every
// library's handler runs, the last installed first. Written only while installing and removing
// (on the installing thread, before and after the handler can run), read by the handler.
struct Chained {
  struct sigaction previous {};
  bool installed = false;
};
std::array<Chained, kSignals.size()> gChain;

void onCrashSignal(int signal, siginfo_t* info, void* context);

const struct sigaction& previousAction(int signal) {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (kSignals[i] == signal) return gChain[i].previous;
  }
  return gChain[0].previous;
}

bool isHandlerFunction(const struct sigaction& action) {
  if ((action.sa_flags & SA_SIGINFO) != 0) return action.sa_sigaction != nullptr;
  return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// A signal that was sent (abort(), kill), as opposed to a fault, whose instruction runs again
// when the handler returns.
bool wasSent(const siginfo_t* info) { return info == nullptr || info->si_code <= 0; }

// Ends the process by `signal`'s default action, from any thread; an ignored crash signal
// included, which would otherwise let a raised one pass unnoticed.
void endBy(int signal) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(signal, &byDefault, nullptr);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  sigaddset(&unblocked, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
  ::raise(signal);
}

// Runs the handler function that was in place before ours as the kernel would have run it: its
// mask blocked meanwhile, and reset to the default action first when it asked to run once. Ours
// stays in place, so the next crash is handled too; a fault that it resolves lets the program go
// on, one that it does not comes back (see State::passedFaults).
void callPrevious(const struct sigaction& action, int signal, siginfo_t* info, void* context) {
  sigset_t blocked = action.sa_mask;
  if ((action.sa_flags & SA_NODEFER) == 0) sigaddset(&blocked, signal);
  sigset_t kept;
  ::pthread_sigmask(SIG_BLOCK, &blocked, &kept);
  if ((action.sa_flags & SA_RESETHAND) != 0) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
  }
  if ((action.sa_flags & SA_SIGINFO) != 0) {
    action.sa_sigaction(signal, info, context);
  } else {
    action.sa_handler(signal);
  }
  ::pthread_sigmask(SIG_SETMASK, &kept, nullptr);
}

// Passes a crash that this handler does not handle (a crash inside the handling, or one after
// the holder removed its handler) to the action before ours: a handler function is called; else
// the default action takes it, a fault when its instruction runs again, with its address, a
// sent signal at once.
void passOn(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = previousAction(signal);
  if (isHandlerFunction(previous)) {
    callPrevious(previous, signal, info, context);
    return;
  }
  if (wasSent(info)) endBy(signal);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(signal, &byDefault, nullptr);
}

// The watchdog's alarm: the handling blocked (a lock that the crashed thread holds), so the
// process ends without the rest of it, by the crash's own signal, as it would have without the
// handler.
void onWatchdog(int) {
  const int signal = gWatchedSignal.load(std::memory_order_relaxed);  // set before the alarm
  if (signal != 0) endBy(signal);
}

// The watchdog over one handling: armed by the constructor, taken away by the destructor, which
// puts back the program's own real-time timer and SIGALRM action (a handler later in the chain
// may resolve the crash, and the program go on).
class Watchdog {
 public:
  explicit Watchdog(int signal) {
    struct sigaction watchdog {};
    watchdog.sa_handler = &onWatchdog;
    sigemptyset(&watchdog.sa_mask);
    ::sigaction(SIGALRM, &watchdog, &mPreviousAction);
    gWatchedSignal.store(signal, std::memory_order_relaxed);  // the alarm comes after this store
    const itimerval due{{0, 0}, {kWatchdogSeconds, 0}};
    ::setitimer(ITIMER_REAL, &due, &mPreviousTimer);
  }
  ~Watchdog() {
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    gWatchedSignal.store(0, std::memory_order_relaxed);
    ::sigaction(SIGALRM, &mPreviousAction, nullptr);
    ::setitimer(ITIMER_REAL, &mPreviousTimer, nullptr);
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  struct sigaction mPreviousAction {};
  itimerval mPreviousTimer{};
};

// Makes the calling thread the one whose crash is handled; false when it is already (a crash
// inside its own handling). A crash on a second thread waits here for the first one's handling:
// the process normally ends by the first one's signal meanwhile.
bool claimHandling(CrashHandler::State& state, int self) {
  for (;;) {
    int holder = 0;
    // acquire: a thread that had the handling before and gave it back is done with the state.
    if (state.handlingThread.compare_exchange_strong(holder, self, std::memory_order_acquire)) return true;
    if (holder == self) return false;
    ::syscall(SYS_futex, reinterpret_cast<int*>(&state.handlingThread), FUTEX_WAIT_PRIVATE, holder, nullptr,
              nullptr, 0);
  }
}

void releaseHandling(CrashHandler::State& state) {
  // release: pairs with the acquire of the next thread that claims it.
  state.handlingThread.store(0, std::memory_order_release);
  ::syscall(SYS_futex, reinterpret_cast<int*>(&state.handlingThread), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr,
            nullptr, 0);
}

bool isOurs(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == &onCrashSignal;
}

// Keeps the code of the library holding this handler loaded for good: another library's handler
// was installed over ours and passes the signal on to it, so it must stay callable.
void keepLoaded() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&onCrashSignal), &info) != 0 && info.dli_fname != nullptr) {
    // Never closed: the handle's only purpose is RTLD_NODELETE.
    (void)::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

// Writes the dump's contents; true when every byte of them went in.
bool writeDump(DumpFile& dump, int signal, const siginfo_t* info) {
  SafeText text;
  text.add("signal: ");
  text.addUnsigned(static_cast<unsigned>(signal));
  text.add("\naddress: ");
  text.addUnsigned(reinterpret_cast<unsigned long long>(info != nullptr ? info->si_addr : nullptr), 16);
  text.add("\npid: ");
  text.addUnsigned(static_cast<unsigned long long>(::getpid()));
  text.add("\nthread: ");
  text.addUnsigned(static_cast<unsigned long long>(::syscall(SYS_gettid)));
  text.add("\nframes:\n");
  dump.write(text);

  void* frames[kMaxFrames];
  std::size_t count = boost::stacktrace::safe_dump_to(frames, sizeof frames);
  for (std::size_t i = 0; i < count && i < kMaxFrames; ++i) {
    text.clear();
    text.addUnsigned(reinterpret_cast<unsigned long long>(frames[i]), 16);
    text.add("\n");
    dump.write(text);
  }
  text.clear();
  text.add("maps:\n");
  dump.write(text);
  dump.copy("/proc/self/maps");
  return dump.close();
}

// The handling proper, in the crash-dump kit's order: the filter callback, then (when it answers
// true) the dump, then the dump callback with its id and whether all of it was written.
void handle(const CrashHandler::State& state, int signal, const siginfo_t* info) {
  // The crashed thread may hold any lock (a log file's, the heap's, the time zone's): the
  // callbacks' lines go the logs' crash way, which takes none of them.
  LogFile::crashLinesBegin();
  if (state.filter == nullptr || state.filter(state.context)) {
    const auto seconds = static_cast<unsigned long long>(::time(nullptr));
    for (int number = 1; number <= kMaxDumpsASecond; ++number) {
      SafeText dumpId;
      dumpId.add(state.programName.c_str());
      dumpId.add("-");
      dumpId.addUnsigned(seconds);
      dumpId.add("-");
      dumpId.addUnsigned(static_cast<unsigned long long>(::getpid()));
      if (number > 1) {
        dumpId.add("-");
        dumpId.addUnsigned(static_cast<unsigned long long>(number));
      }
      SafeText path;
      path.add(state.dumpFolder.c_str());
      path.add(dumpId.c_str());
      path.add(CrashHandler::kDumpExtension);
      DumpFile dump(path.c_str());
      if (dump.taken() && number < kMaxDumpsASecond) continue;
      const bool succeeded = writeDump(dump, signal, info);
      if (state.dumpCallback != nullptr) {
        state.dumpCallback(state.dumpFolder.c_str(), dumpId.c_str(), state.context, succeeded);
      }
      break;
    }
  }
  LogFile::crashLinesEnd();
}

// Whether the fault of `self` is one handled and passed on before: its instruction failed again.
// The caller holds the handling.
bool cameBack(const CrashHandler::State& state, int self, int signal, const void* address) {
  for (const CrashHandler::State::PassedFault& fault : state.passedFaults) {
    if (fault.thread == self && fault.signal == signal && fault.address == address) return true;
  }
  return false;
}

void handleCrash(int signal, siginfo_t* info, void* context) {
  // acquire: pairs with the release store of the installer, so the state is complete here.
  CrashHandler::State* state = gState.load(std::memory_order_acquire);
  const int self = static_cast<int>(::syscall(SYS_gettid));
  // A crash inside the handling (in a callback) must not write over the first dump: it passes on.
  if (state == nullptr || !claimHandling(*state, self)) {
    passOn(signal, info, context);
    return;
  }
  const struct sigaction& previous = previousAction(signal);
  const bool sent = wasSent(info);
  void* const address = sent ? nullptr : info->si_addr;
  if (!sent && cameBack(*state, self, signal, address)) {
    if (!isHandlerFunction(previous)) endBy(signal);  // as the default action would have
    releaseHandling(*state);
    callPrevious(previous, signal, info, context);
    return;
  }
  {
    const Watchdog watchdog(signal);
    handle(*state, signal, info);
  }
  // A sent signal that the default action takes ends the process now, by this crash's signal:
  // the handling stays claimed, so a crash of another thread waits.
  if (sent && !isHandlerFunction(previous)) endBy(signal);
  // Else the handler returns, and the program may go on: a handler of the program's may resolve
  // the crash, a fault's instruction may succeed as its memory was mapped meanwhile. The next
  // crash is then handled anew.
  if (!sent) {
    state->passedFaults[state->nextPassedFault] = {self, signal, address};
    state->nextPassedFault = (state->nextPassedFault + 1) % kRememberedFaults;
  }
  releaseHandling(*state);
  if (isHandlerFunction(previous)) callPrevious(previous, signal, info, context);
}

void onCrashSignal(int signal, siginfo_t* info, void* context) {
  // The program may go on where the signal came: it finds errno as it left it.
  const int kept = errno;
  handleCrash(signal, info, context);
  errno = kept;
}
}  // namespace

CrashHandler::CrashHandler(const std::string& dumpFolder, const std::string& programName,
                           FilterCallback filter, DumpCallback dumpCallback, void* context)
    : mState(std::make_unique<State>()) {
  mState->dumpFolder = dumpFolder;
  if (!mState->dumpFolder.empty() && mState->dumpFolder.back() != '/') mState->dumpFolder += '/';
  mState->programName = programName;
  mState->filter = filter;
  mState->dumpCallback = dumpCallback;
  mState->context = context;

  // The first unwind may load the unwinder library, which is not safe inside a signal handler.
  void* warmUp[4];
  (void)boost::stacktrace::safe_dump_to(warmUp, sizeof warmUp);

  mState->signalStack = std::make_unique<ThreadSignalStack>();

  // release: the handler may run on any thread as soon as an action is installed.
  gState.store(mState.get(), std::memory_order_release);
  struct sigaction action {};
  action.sa_sigaction = &onCrashSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    // Still in place below another library's handler from an earlier holder: it stays there.
    if (gChain[i].installed) continue;
    gChain[i].installed = ::sigaction(kSignals[i], &action, &gChain[i].previous) == 0;
  }
}

CrashHandler::~CrashHandler() {
  bool keptInPlace = false;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (!gChain[i].installed) continue;
    struct sigaction current {};
    ::sigaction(kSignals[i], nullptr, &current);
    if (isOurs(current)) {
      ::sigaction(kSignals[i], &gChain[i].previous, nullptr);
      gChain[i].installed = false;
    } else {
      // Another library's handler was installed over ours and passes the signal on to it:
      // putting our predecessor back would remove that handler, so ours stays, without a state.
      keptInPlace = true;
    }
  }
  if (keptInPlace) keepLoaded();
  // release: no handler runs with this state after the actions are back.
  gState.store(nullptr, std::memory_order_release);
}

}  // namespace tl::platform
