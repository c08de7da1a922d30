/*
 * Sets SIGXFSZ to ignored, so oversize writes return EFBIG.
 */
#include "FileSizeLimit.h"

#include <csignal>

namespace broker::platform {

void letWritesPastTheSizeLimitFail() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace broker::platform
