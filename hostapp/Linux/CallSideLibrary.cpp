/*
 * Finds the call-side shared library beside the running program, opens it and looks up its factory
 * entry, then keeps the open library and that entry together in one object whose create() calls
 * the entry for each new call side. load() stops at the first failing step and returns null.
 */
#include "CallSideLibrary.h"

#include "ProgramFolder.h"
#include "SharedLibrary.h"
#include "TLLogger.h"

#include <string>

namespace {
constexpr const char* kCategory = "appctrl";
}  // namespace

std::unique_ptr<CallSideLibrary> CallSideLibrary::load() {
  const std::string folder = hostapp::platform::programFolder();
  // programFolder() has already logged why the folder is unknown, so this step returns without a
  // second message.
  if (folder.empty()) return nullptr;
  const std::string path = folder + kFileName;
  std::string error;
  std::unique_ptr<SharedLibrary> library = SharedLibrary::open(path, error);
  if (!library) {
    TL_ERROR_LOG(kCategory, "Cannot load the call side '" << path << "': " << error);
    return nullptr;
  }
  // The entry is bound once here; create() relies on it staying valid because the object owns the
  // library handle for as long as it lives.
  auto entry = reinterpret_cast<CreateCallSideFn>(library->symbol(kCreateCallSideEntry));
  if (entry == nullptr) {
    TL_ERROR_LOG(kCategory, "The call side '" << path << "' lacks " << kCreateCallSideEntry);
    return nullptr;
  }
  TL_INFO_LOG(kCategory, "Call side loaded from " << path);
  return std::unique_ptr<CallSideLibrary>(new CallSideLibrary(std::move(library), entry));
}

CallSideLibrary::CallSideLibrary(std::unique_ptr<SharedLibrary> library, CreateCallSideFn entry)
    : mLibrary(std::move(library)), mCreate(entry) {}

CallSideLibrary::~CallSideLibrary() = default;

std::unique_ptr<CallSide> CallSideLibrary::create(const CallSideOptions& options) const {
  std::unique_ptr<CallSide> callSide(mCreate(options));
  if (!callSide) TL_ERROR_LOG(kCategory, "The call side library could not build the call side");
  return callSide;
}
