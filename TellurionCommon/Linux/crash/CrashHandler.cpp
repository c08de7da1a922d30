#include "CrashHandler.h"

#include <boost/stacktrace/safe_dump_to.hpp>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>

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
    ssize_t put = ::write(fd, data, left);
    if (put < 0 && errno == EINTR) continue;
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
    ssize_t got = ::read(in, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    ssize_t done = 0;
    while (done < got) {
      ssize_t put = ::write(out, block + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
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
  std::array<struct sigaction, kSignals.size()> previousActions{};
  std::atomic<bool> handling{false};
};

namespace {
// The one installed handler's state; read by the signal handler.
std::atomic<CrashHandler::State*> gState{nullptr};

void onCrashSignal(int signal, siginfo_t* info, void*) {
  // acquire: pairs with the release store of the installer, so the state is complete here.
  CrashHandler::State* state = gState.load(std::memory_order_acquire);
  // A second crash (in a callback, or on another thread) must not write over the first dump.
  if (state == nullptr || state->handling.exchange(true)) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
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
  if (state->filter != nullptr) state->filter(state->context);
  if (state->dumpCallback != nullptr) {
    state->dumpCallback(state->dumpFolder.c_str(), dumpId.c_str(), state->context, succeeded);
  }
  ::alarm(0);

  // Let the signal end the process the way it would have without us.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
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
    ::sigaction(kSignals[i], &action, &mState->previousActions[i]);
  }
}

CrashHandler::~CrashHandler() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    ::sigaction(kSignals[i], &mState->previousActions[i], nullptr);
  }
  // release: no handler runs with this state after the actions are back.
  gState.store(nullptr, std::memory_order_release);
  if (mState->altStackSet) ::sigaltstack(&mState->previousAltStack, nullptr);
}

}  // namespace tl::platform
