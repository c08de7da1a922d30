#include "PlatformInfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace tl::platform {
namespace {

// The whole text of a small file the kernel makes (/proc); empty when it cannot be read.
std::string readWholeText(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return text.str();
}

// /proc/meminfo as "Key" -> value in kB: each line "Key:   value kB".
std::map<std::string, uint64_t> readMemInfo() {
  std::map<std::string, uint64_t> values;
  const std::string text = readWholeText("/proc/meminfo");
  const char* const whitespace = " \t";
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t keyStart = line.find_first_not_of(whitespace);
    if (keyStart == std::string::npos) continue;
    const std::size_t keyEnd = std::min(line.find_first_of(whitespace, keyStart), line.size());
    std::string key = line.substr(keyStart, keyEnd - keyStart);
    const char* number = line.c_str() + keyEnd;
    char* numberEnd = nullptr;
    const uint64_t value = std::strtoull(number, &numberEnd, 10);
    if (numberEnd == number) continue;
    if (key.back() == ':') key.pop_back();
    values[key] = value;
  }
  return values;
}

uint32_t cpuInfoValue(const std::string& line) {
  auto colon = line.find(':');
  if (colon == std::string::npos) return 0;
  try {
    return static_cast<uint32_t>(std::stoul(line.substr(colon + 1)));
  } catch (const std::exception&) {
    return 0;
  }
}

// model << 8 | stepping of the first processor listed in /proc/cpuinfo.
uint32_t readProcessorRevision() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  std::optional<uint32_t> model;
  std::optional<uint32_t> stepping;
  while ((!model || !stepping) && std::getline(in, line)) {
    if (!model && line.compare(0, 6, "model\t") == 0) model = cpuInfoValue(line);
    if (!stepping && line.compare(0, 8, "stepping") == 0) stepping = cpuInfoValue(line);
  }
  return (model.value_or(0) << 8) | (stepping.value_or(0) & 0xFF);
}

// The processor does not change while the process runs; /proc/cpuinfo costs a kernel walk over
// every processor, and the system report asks for it more than once at start-up.
uint32_t processorRevision() {
  static const uint32_t revision = readProcessorRevision();
  return revision;
}

// The machine's address-space layout: what uname names and the page size, neither of which
// changes while the process runs (the memory report reads it again after the hardware report).
struct AddressLayout {
  uint32_t architecture = 0xFFFF;
  uint32_t processorType = 0;
  uint32_t pageSize = 4096;
  uintptr_t maximumApplicationAddress = 0;
};

AddressLayout readAddressLayout() {
  AddressLayout layout;
  long page = sysconf(_SC_PAGESIZE);
  if (page > 0) layout.pageSize = static_cast<uint32_t>(page);
  utsname names{};
  std::string machine;
  if (uname(&names) == 0) machine = names.machine;
  if (machine == "x86_64") {
    layout.architecture = 9;
    layout.processorType = 8664;
    layout.maximumApplicationAddress = 0x00007FFFFFFEFFFFull;
  } else if (machine == "aarch64") {
    layout.architecture = 12;
    layout.maximumApplicationAddress = 0x0000FFFFFFFEFFFFull;
  } else if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") {
    layout.architecture = 0;
    layout.processorType = 386;
    layout.maximumApplicationAddress = 0xBFFEFFFFu;
  }
  return layout;
}

const AddressLayout& addressLayout() {
  static const AddressLayout layout = readAddressLayout();
  return layout;
}

}  // namespace

HardwareInfo readHardwareInfo() {
  HardwareInfo info;
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  info.processorCount = processors > 0 ? static_cast<uint32_t>(processors) : 1;
  const AddressLayout& layout = addressLayout();
  info.pageSize = layout.pageSize;
  info.architecture = layout.architecture;
  info.processorType = layout.processorType;
  info.maximumApplicationAddress = layout.maximumApplicationAddress;
  info.minimumApplicationAddress = info.pageSize;
  if (info.architecture == 9 || info.architecture == 0) {
    info.revision = processorRevision();
  }

  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    for (int cpu = 0; cpu < 64; ++cpu) {
      if (CPU_ISSET(cpu, &set)) info.activeProcessorMask |= (uint64_t{1} << cpu);
    }
  }
  return info;
}

MemoryStatus readMemoryStatus() {
  MemoryStatus status;
  auto mem = readMemInfo();
  status.totalPhysical = mem["MemTotal"] * 1024;
  status.availablePhysical = mem["MemAvailable"] * 1024;
  status.installedKb = mem["MemTotal"];
  if (status.totalPhysical > 0) {
    status.memoryLoad = static_cast<uint32_t>(
        100 - (status.availablePhysical * 100) / status.totalPhysical);
  }
  status.totalPageFile = mem["CommitLimit"] * 1024;
  uint64_t committed = mem["Committed_AS"] * 1024;
  status.availablePageFile = status.totalPageFile > committed ? status.totalPageFile - committed : 0;

  const AddressLayout& layout = addressLayout();
  uint64_t addressSpace = layout.maximumApplicationAddress - layout.pageSize + 1;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < addressSpace) {
    addressSpace = limit.rlim_cur;
  }
  status.totalVirtual = addressSpace;
  uint64_t used = 0;
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  if (statm >> pages) used = pages * layout.pageSize;
  status.availableVirtual = addressSpace > used ? addressSpace - used : 0;
  status.availableExtendedVirtual = 0;
  return status;
}

std::optional<uint64_t> readProcessPrivateBytes(int& errorCode) {
  // Private memory is what the process alone pays for: its anonymous and private-dirty pages.
  std::ifstream in("/proc/self/status");
  if (!in) {
    errorCode = errno;
    return std::nullopt;
  }
  std::string line;
  uint64_t total = 0;
  bool found = false;
  while (std::getline(in, line)) {
    if (line.rfind("RssAnon:", 0) == 0 || line.rfind("VmSwap:", 0) == 0) {
      std::istringstream fields(line.substr(line.find(':') + 1));
      uint64_t kb = 0;
      if (fields >> kb) {
        total += kb * 1024;
        found = true;
      }
    }
  }
  if (!found) {
    errorCode = ENOENT;
    return std::nullopt;
  }
  errorCode = 0;
  return total;
}

namespace {
// 0 until the thread first asks; a child made by fork() starts with its parent thread's copy,
// which the fork handler clears.
thread_local uint64_t tThreadId = 0;

void forgetThreadIdInChild() { tThreadId = 0; }

const bool kForkHandlerInstalled = (::pthread_atfork(nullptr, nullptr, &forgetThreadIdInChild), true);
}  // namespace

uint64_t currentThreadId() {
  // Every log line carries the id: one system call per thread instead of one per line.
  if (tThreadId == 0) tThreadId = static_cast<uint64_t>(::syscall(SYS_gettid));
  return tThreadId;
}

uint64_t currentProcessId() { return static_cast<uint64_t>(::getpid()); }

bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool makePrivateFolder(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; }

bool localCalendarTime(int64_t secondsSinceEpoch, std::tm& out) {
  const auto seconds = static_cast<std::time_t>(secondsSinceEpoch);
  return ::localtime_r(&seconds, &out) != nullptr;
}

}  // namespace tl::platform
