#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

// The OS queries behind the common services' reports and folders (Linux: /proc, sysconf, uname,
// sched_getaffinity, environment). Any thread; the only state is the processor revision, read once.
namespace tl::platform {

struct HardwareInfo {
  uint32_t oemId = 0;           // no OEM identifier on Linux: 0
  uint32_t processorCount = 0;  // online logical processors
  uint32_t architecture = 0;    // 9 for x86-64, 12 for ARM64, 0 for x86, 0xFFFF otherwise
  uint32_t revision = 0;        // model << 8 | stepping from /proc/cpuinfo (x86), else 0
  uint32_t pageSize = 0;
  uint32_t processorType = 0;   // 8664 for x86-64, 386 for x86, 0 otherwise
  uintptr_t minimumApplicationAddress = 0;
  uintptr_t maximumApplicationAddress = 0;
  uint64_t activeProcessorMask = 0;  // the process's affinity mask (first 64 processors)
};

struct MemoryStatus {
  uint64_t installedKb = 0;
  uint32_t memoryLoad = 0;  // percent in use
  uint64_t totalPhysical = 0, availablePhysical = 0;  // bytes
  uint64_t totalPageFile = 0, availablePageFile = 0;  // bytes: commit limit and what remains
  uint64_t totalVirtual = 0, availableVirtual = 0;    // bytes of user address space
  uint64_t availableExtendedVirtual = 0;
};

HardwareInfo readHardwareInfo();
MemoryStatus readMemoryStatus();
// Private (anonymous, unshared) memory of this process in bytes; errno-style code on failure.
std::optional<uint64_t> readProcessPrivateBytes(int& errorCode);
// The kernel's id of the calling thread (cached per thread).
uint64_t currentThreadId();
// The id of the calling process.
uint64_t currentProcessId();
// Whether path names a folder (links followed).
bool isFolder(const std::string& path);
// Creates the folder path (its parent must exist), private to the user (0700); false when it
// cannot be made, also when it exists already.
bool makePrivateFolder(const std::string& path);
// The local calendar time of a moment given in seconds since the epoch; false when the system
// cannot convert it.
bool localCalendarTime(int64_t secondsSinceEpoch, std::tm& out);

}  // namespace tl::platform
