#pragma once

namespace tl::platform {

// Makes a write past the process's file size limit (RLIMIT_FSIZE) fail with EFBIG, as any other
// failed write does, instead of ending the process at once (SIGXFSZ, whose default action ends
// it without a line): the log drops and counts the line, a capture file loses its text, the
// broker reports a cut extraction. The first call in main() of each of our programs (the host,
// the broker, the registration and signing tools, the demo), before anything is written; never in
// a plug-in, whose process and its signal dispositions are the browser's.
void letWritesPastTheFileSizeLimitFail();

}  // namespace tl::platform
