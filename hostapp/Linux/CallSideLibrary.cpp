#include "CallSideLibrary.h"

#include "SharedLibrary.h"
#include "TLLogger.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {
constexpr const char* kCategory = "appctrl";
// The longest path readlink() is asked for; a longer one fails to resolve instead of being cut.
constexpr std::size_t kMaxPathBytes = 4096;

// The folder of the running program's file, with its separator; empty when it cannot be read.
std::string programFolder() {
  std::vector<char> path(kMaxPathBytes + 1);
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), kMaxPathBytes);
  if (length <= 0 || static_cast<std::size_t>(length) >= kMaxPathBytes) {
    TL_ERROR_LOG(kCategory, "Cannot find the program's own file: " << std::strerror(errno));
    return std::string();
  }
  std::string text(path.data(), static_cast<std::size_t>(length));
  return text.substr(0, text.find_last_of('/') + 1);
}
}  // namespace

std::unique_ptr<CallSideLibrary> CallSideLibrary::load() {
  const std::string folder = programFolder();
  if (folder.empty()) return nullptr;
  const std::string path = folder + kFileName;
  std::string error;
  std::unique_ptr<SharedLibrary> library = SharedLibrary::open(path, error);
  if (!library) {
    TL_ERROR_LOG(kCategory, "Cannot load the call side '" << path << "': " << error);
    return nullptr;
  }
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
