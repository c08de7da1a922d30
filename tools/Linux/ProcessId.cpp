/*
 * Gives the calling process's id, widened to long.
 */
#include "ProcessId.h"

#include <unistd.h>

namespace tltools {

long processId() { return static_cast<long>(::getpid()); }

}  // namespace tltools
