#include "FBLog.h"

#include "TLLogger.h"

namespace FB {
namespace Log {

const char* baseName(const char* path) { return tl::sourceBaseName(path); }

}  // namespace Log
}  // namespace FB
