/*
 * Sets both the soft and hard open-descriptor limits of process `pid` to its present count of
 * /proc/<pid>/fd entries plus `spare`.
 */
#include "DescriptorLimit.h"

#include <sys/resource.h>

#include <filesystem>
#include <iterator>
#include <string>

namespace tltest {

bool leaveSpareDescriptors(int pid, std::size_t spare) {
  const std::filesystem::directory_iterator open("/proc/" + std::to_string(pid) + "/fd");
  const auto limit = static_cast<rlim_t>(std::distance(begin(open), end(open))) + spare;
  const rlimit limits{limit, limit};
  return ::prlimit(pid, RLIMIT_NOFILE, &limits, nullptr) == 0;
}

}  // namespace tltest
