#include "CrashHandler.h"

#include "LogFile.h"
#include "UniqueFd.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <boost/stacktrace/safe_dump_to.hpp>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tl::platform {

namespace {
constexpr std::array<int, 5> kSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Room for the handler, the unwinder and the callbacks' log lines.
constexpr std::size_t kAltStackBytes = 256u << 10;
constexpr std::size_t kMaxFrames = 128;
constexpr std::size_t kPathBytes = 4096;
// How long the callbacks may take before the process ends without them.
constexpr unsigned kCallbackWatchdogSeconds = 3;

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

// The dump file, written with async-signal-safe calls only; remembers whether every write went in.
class DumpFile {
 public:
  explicit DumpFile(const char* path) : mFd(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
    mComplete = mFd.valid();
  }
  void write(const SafeText& text) { mComplete = writeAll(mFd.get(), text.c_str(), text.size()) && mComplete; }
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
      mComplete = writeAll(mFd.get(), block, static_cast<std::size_t>(got)) && mComplete;
    }
  }
  // Closes the file; whether it was made and all of it reached the file system (one that reports
  // a failed write only at the close included).
  bool close() {
    if (!mFd.valid()) return false;
    return ::close(mFd.release()) == 0 && mComplete;
  }

 private:
  UniqueFd mFd;
  bool mComplete = false;
};

// The signal stack's memory, mapped but never written here: the kernel provides each page when the
// handler first touches it, so the start-up pays for no page of it.
class AltStackMemory {
 public:
  explicit AltStackMemory(std::size_t size)
      : mSize(size),
        mData(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
  ~AltStackMemory() {
    if (valid()) ::munmap(mData, mSize);
  }
  AltStackMemory(const AltStackMemory&) = delete;
  AltStackMemory& operator=(const AltStackMemory&) = delete;

  bool valid() const { return mData != MAP_FAILED; }
  void* data() const { return mData; }
  std::size_t size() const { return mSize; }

 private:
  std::size_t mSize;
  void* mData;
};
}  // namespace

struct CrashHandler::State {
  std::string dumpFolder;
  std::string programName;
  FilterCallback filter = nullptr;
  DumpCallback dumpCallback = nullptr;
  void* context = nullptr;
  std::unique_ptr<AltStackMemory> altStack;
  stack_t previousAltStack{};
  bool altStackSet = false;
  // The kernel id of the thread whose crash the handler is handling, 0 while none: one crash at a
  // time, so that the first one's dump and lines are whole and its signal ends the process. Also
  // the futex word that a second crashing thread waits on.
  std::atomic<int> handlingThread{0};
};

namespace {
static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "the futex waits on the atomic's own word");

// The one installed handler's state; read by the signal handler.
std::atomic<CrashHandler::State*> gState{nullptr};
// The signal of the crash whose callbacks the watchdog watches, 0 while none.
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

void onCrashSignal(int signal, siginfo_t* info, void*);

std::size_t signalIndex(int signal) {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (kSignals[i] == signal) return i;
  }
  return 0;
}

bool isHandlerFunction(const struct sigaction& action) {
  if ((action.sa_flags & SA_SIGINFO) != 0) return action.sa_sigaction != nullptr;
  return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// Ends this handler's part in a crash: the action that was in place before ours takes the signal
// once the handler returns (an earlier library's handler or the program's own, or the default
// action that ends the process as it would have without us). A fault comes back by itself when
// the handler returns, as its instruction runs again, so that action gets it whole, with its
// address: a handler of the program's may resolve it (map a guard page) and the program goes on.
// A signal that was sent (abort(), kill) is sent again.
void passOn(int signal, const siginfo_t* info) {
  struct sigaction next = gChain[signalIndex(signal)].previous;
  // An ignored crash signal would let a raised one pass unnoticed: the process ends instead.
  if (next.sa_handler == SIG_IGN && (next.sa_flags & SA_SIGINFO) == 0) next.sa_handler = SIG_DFL;
  ::sigaction(signal, &next, nullptr);
  const bool sent = info == nullptr || info->si_code <= 0;
  if (sent) ::raise(signal);
}

// Ends the process by `signal`'s default action, from any thread.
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

// The watchdog's alarm: the callbacks blocked (a lock that the crashed thread holds), so the
// process ends without them, by the crash's own signal, as it would have without the handler.
void onWatchdog(int) {
  const int signal = gWatchedSignal.load(std::memory_order_relaxed);  // set before the alarm
  if (signal != 0) endBy(signal);
}

// Runs the callbacks under the watchdog. SIGALRM's own action is put back when they return in
// time, as a handler later in the chain may resolve the crash and the program go on.
void runCallbacks(const CrashHandler::State& state, int signal, const char* dumpId, bool succeeded) {
  struct sigaction watchdog {};
  watchdog.sa_handler = &onWatchdog;
  sigemptyset(&watchdog.sa_mask);
  struct sigaction previousAlarm {};
  ::sigaction(SIGALRM, &watchdog, &previousAlarm);
  gWatchedSignal.store(signal, std::memory_order_relaxed);  // the alarm comes after this store
  const unsigned previousSeconds = ::alarm(kCallbackWatchdogSeconds);
  // The crashed thread may hold any lock (a log file's, the heap's, the time zone's): the
  // callbacks' lines go the logs' crash way, which takes none of them.
  LogFile::crashLinesBegin();
  if (state.filter != nullptr) state.filter(state.context);
  if (state.dumpCallback != nullptr) state.dumpCallback(state.dumpFolder.c_str(), dumpId, state.context, succeeded);
  LogFile::crashLinesEnd();
  ::alarm(previousSeconds);
  gWatchedSignal.store(0, std::memory_order_relaxed);
  ::sigaction(SIGALRM, &previousAlarm, nullptr);
}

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

// Writes the dump; true when every write of it went in.
bool writeDump(const char* path, int signal, const siginfo_t* info) {
  DumpFile dump(path);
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

void onCrashSignal(int signal, siginfo_t* info, void*) {
  // acquire: pairs with the release store of the installer, so the state is complete here.
  CrashHandler::State* state = gState.load(std::memory_order_acquire);
  // A crash inside the handling (in a callback) must not write over the first dump: it passes on.
  if (state == nullptr || !claimHandling(*state, static_cast<int>(::syscall(SYS_gettid)))) {
    passOn(signal, info);
    return;
  }

  SafeText dumpId;
  dumpId.add(state->programName.c_str());
  dumpId.add("-");
  dumpId.addUnsigned(static_cast<unsigned long long>(::time(nullptr)));
  dumpId.add("-");
  dumpId.addUnsigned(static_cast<unsigned long long>(::getpid()));
  SafeText path;
  path.add(state->dumpFolder.c_str());
  path.add(dumpId.c_str());
  path.add(CrashHandler::kDumpExtension);
  const bool succeeded = writeDump(path.c_str(), signal, info);

  runCallbacks(*state, signal, dumpId.c_str(), succeeded);

  // The action before ours may be a handler that resolves the crash: the next crash is then
  // handled anew. Otherwise the process ends by this signal once the handler returns, and a
  // crash of another thread still waits.
  const bool mayGoOn = isHandlerFunction(gChain[signalIndex(signal)].previous);
  passOn(signal, info);
  if (mayGoOn) releaseHandling(*state);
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

  mState->altStack = std::make_unique<AltStackMemory>(kAltStackBytes);
  if (mState->altStack->valid()) {
    stack_t altStack{};
    altStack.ss_sp = mState->altStack->data();
    altStack.ss_size = mState->altStack->size();
    mState->altStackSet = ::sigaltstack(&altStack, &mState->previousAltStack) == 0;
  }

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
  if (mState->altStackSet) {
    stack_t current{};
    ::sigaltstack(nullptr, &current);
    if (current.ss_sp == mState->altStack->data()) {
      ::sigaltstack(&mState->previousAltStack, nullptr);
    } else {
      // Another handler's stack was set over ours and names ours as the one to put back: the
      // memory stays for good.
      AltStackMemory* kept = mState->altStack.release();
#ifdef __SANITIZE_ADDRESS__
      __lsan_ignore_object(kept);
#endif
      (void)kept;
    }
  }
}

}  // namespace tl::platform
