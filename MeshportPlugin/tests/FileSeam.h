#pragma once

// A seam of the download file's tests, put between ReplacingFile and the system at link time
// (ReplacingFile_test links with --wrap=close): a close() that fails as a network folder's does
// when a delayed write did not reach the server, which no local file system gives; or a step that
// runs just after a close, as another process would before the closer's next call. Nothing
// changes for any other call. (The step between a file's making and its lock is LockSeam.h's.)
#include <functional>
#include <string>

namespace fileseam {

// The next close() of a descriptor open on a file whose path begins with `pathPrefix` closes it
// and answers -1 with errno `error`, as Linux does for a close that fails.
void failNextCloseUnder(const std::string& pathPrefix, int error);

// The next close() of a descriptor open on a file whose path begins with `pathPrefix` closes it
// and then runs `step` before it returns.
void runAfterNextCloseUnder(const std::string& pathPrefix, std::function<void()> step);

}  // namespace fileseam
