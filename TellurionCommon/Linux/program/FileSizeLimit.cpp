#include "FileSizeLimit.h"

#include <csignal>

namespace tl::platform {

// Ignored, not caught: the kernel then fails the write with EFBIG, and no handler of ours has to
// outlive anything.
void letWritesPastTheFileSizeLimitFail() { (void)std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace tl::platform
