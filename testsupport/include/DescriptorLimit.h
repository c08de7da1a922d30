#pragma once

#include <cstddef>

namespace tltest {

// Lowers the descriptor limit of process `pid` to the descriptors it holds now plus `spare`, so
// that it runs out of them soon after; false (errno set) when the limit cannot be set.
[[nodiscard]] bool leaveSpareDescriptors(int pid, std::size_t spare);

}  // namespace tltest
