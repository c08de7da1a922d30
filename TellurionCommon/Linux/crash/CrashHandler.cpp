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
#include <cstring>
#include <ctime>
#include <memory>

#include <dlfcn.h>
#include <fcntl.h>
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

void writeText(int fd, const SafeText& text) {
  const char* data = text.c_str();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t put = retryOnEintr([&] { return ::write(fd, data, left); });
    if (put <= 0) return;
    data += put;
    left -= static_cast<std::size_t>(put);
  }
}

void copyFile(const char* path, int out) {
  int in = ::open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  char block[4096];
  for (;;) {
    const ssize_t got = retryOnEintr([&] { return ::read(in, block, sizeof block); });
    if (got <= 0) break;
    ssize_t done = 0;
    while (done < got) {
      const ssize_t put =
          retryOnEintr([&] { return ::write(out, block + done, static_cast<std::size_t>(got - done)); });
      if (put <= 0) break;
      done += put;
    }
  }
  ::close(in);
}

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
  std::atomic<bool> handling{false};
};

namespace {
// The one installed handler's state; read by the signal handler.
std::atomic<CrashHandler::State*> gState{nullptr};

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

// Ends this handler's part in a crash: the action that was in place before ours takes the signal
// once the handler returns (an earlier library's handler, or the default action that ends the
// process as it would have without us).
void passOn(int signal) {
  struct sigaction next = gChain[signalIndex(signal)].previous;
  // An ignored crash signal would let a raised one pass unnoticed: the process ends instead.
  if (next.sa_handler == SIG_IGN && (next.sa_flags & SA_SIGINFO) == 0) next.sa_handler = SIG_DFL;
  ::sigaction(signal, &next, nullptr);
  ::raise(signal);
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

void onCrashSignal(int signal, siginfo_t* info, void*) {
  // acquire: pairs with the release store of the installer, so the state is complete here.
  CrashHandler::State* state = gState.load(std::memory_order_acquire);
  // A second crash (in a callback, or on another thread) must not write over the first dump.
  if (state == nullptr || state->handling.exchange(true)) {
    passOn(signal);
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

  bool succeeded = false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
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
    writeText(fd, text);

    void* frames[kMaxFrames];
    std::size_t count = boost::stacktrace::safe_dump_to(frames, sizeof frames);
    for (std::size_t i = 0; i < count && i < kMaxFrames; ++i) {
      text.clear();
      text.addUnsigned(reinterpret_cast<unsigned long long>(frames[i]), 16);
      text.add("\n");
      writeText(fd, text);
    }
    text.clear();
    text.add("maps:\n");
    writeText(fd, text);
    copyFile("/proc/self/maps", fd);
    ::close(fd);
    succeeded = true;
  }

  // The callbacks log, which is not async-signal-safe: if they block, the alarm ends the process.
  ::alarm(kCallbackWatchdogSeconds);
  // The crashed thread may hold a log's lock: the callbacks' lines go in past it.
  LogFile::crashLinesBegin();
  if (state->filter != nullptr) state->filter(state->context);
  if (state->dumpCallback != nullptr) {
    state->dumpCallback(state->dumpFolder.c_str(), dumpId.c_str(), state->context, succeeded);
  }
  LogFile::crashLinesEnd();
  ::alarm(0);

  passOn(signal);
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
