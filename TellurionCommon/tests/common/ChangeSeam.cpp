#include "ChangeSeam.h"

namespace tltest {
std::function<void(const char* name)> gBeforeEachChange;
}  // namespace tltest

namespace {

void beforeChange(const char* name) {
  static bool inStep = false;
  if (!tltest::gBeforeEachChange || inStep) return;
  inStep = true;
  tltest::gBeforeEachChange(name);
  inStep = false;
}

}  // namespace

extern "C" int __real_unlinkat(int folder, const char* name, int flags);
extern "C" int __real_renameat(int fromFolder, const char* from, int toFolder, const char* to);

extern "C" int __wrap_unlinkat(int folder, const char* name, int flags) {
  beforeChange(name);
  return __real_unlinkat(folder, name, flags);
}

extern "C" int __wrap_renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  beforeChange(from);
  return __real_renameat(fromFolder, from, toFolder, to);
}
