#pragma once

// A link seam for the programs built with --wrap=unlinkat and --wrap=renameat (ChangeSeam.cpp): a
// step that runs inside every removal and every rename of the process, before the C library's,
// with the name about to be removed or renamed, so that a test can act between any two changes of
// a removal that runs in one call. Set and read on the test's thread; a change made by the step
// itself does not run it again.
#include <functional>

namespace tltest {
extern std::function<void(const char* name)> gBeforeEachChange;
}  // namespace tltest
