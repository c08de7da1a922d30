#pragma once

namespace broker::platform {

// Makes a write past the process's file size limit (RLIMIT_FSIZE) fail with EFBIG, as any other
// failed write does, instead of ending the process at once (SIGXFSZ): the extraction then reports
// it, and the installation folder is cleared on the way out. Called once by main(), before any file
// is written.
void letWritesPastTheSizeLimitFail();

}  // namespace broker::platform
