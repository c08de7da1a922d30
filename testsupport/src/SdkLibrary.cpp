/*
 * Loads a shared library with dlopen and binds its exported entry points into function-pointer
 * members, keeping the first failure as an error string. The constructor opens the library, then
 * resolves each name through symbol(). text() reads a string from a getter that follows a two-call
 * protocol: ask for the size, then copy.
 */
#include "SdkLibrary.h"

#include <dlfcn.h>

#include <vector>

void SdkLibrary::Closer::operator()(void* handle) const { dlclose(handle); }

// RTLD_NOW resolves the library's undefined symbols at load, so a library that cannot link fails
// here and not at a later call. On failure the handle stays null and no slot is bound.
SdkLibrary::SdkLibrary(const std::string& path) : mHandle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
  if (!mHandle) {
    mError = dlerror();
    return;
  }
  auto bind = [this](auto& slot, const char* name) {
    void* address = symbol(name);
    // Only the first missing name is kept, so later misses don't overwrite it. A missing symbol
    // leaves its slot null.
    if (address == nullptr && mError.empty()) {
      mError = std::string("missing ") + name;
    }
    // The slot's own pointer type is taken from the reference, so one lambda serves every
    // signature.
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
  };
#define SDK_LIBRARY_BIND(Name) bind(Name, "VNTR_QEN_" #Name);
  VNTR_QEN_ENTRY_POINTS(SDK_LIBRARY_BIND)
#undef SDK_LIBRARY_BIND
  bind(Reset, "QENSIM_Reset");
  bind(LoadScenario, "QENSIM_LoadScenario");
  bind(LoadScenarioFile, "QENSIM_LoadScenarioFile");
  bind(GetLastError, "QENSIM_GetLastError");
  bind(SetResult, "QENSIM_SetResult");
  bind(ClearResult, "QENSIM_ClearResult");
  bind(SetDevices, "QENSIM_SetDevices");
  bind(InjectEvent, "QENSIM_InjectEvent");
  bind(GetCallLog, "QENSIM_GetCallLog");
  bind(ClearCallLog, "QENSIM_ClearCallLog");
  bind(GetConfig, "QENSIM_GetConfig");
  bind(GetConfigHistory, "QENSIM_GetConfigHistory");
  bind(LiveEventCount, "QENSIM_LiveEventCount");
  bind(LiveCoreCount, "QENSIM_LiveCoreCount");
}

void* SdkLibrary::symbol(const char* name) const {
  return mHandle ? dlsym(mHandle.get(), name) : nullptr;
}

std::string SdkLibrary::text(QENSIM_GetCallLog_Fn getter) const {
  int32_t size = 0;
  // The first call passes a null buffer and must answer BUFFER_TOO_SMALL with the needed size. Any
  // other answer, or a size of zero or less, is reported as a broken protocol and nothing is read.
  if (getter(nullptr, &size) != VNTR_QEN_ERR_BUFFER_TOO_SMALL || size <= 0) {
    return "<protocol broken>";
  }
  std::vector<char> buffer(static_cast<size_t>(size));
  if (getter(buffer.data(), &size) != VNTR_QEN_SUCCESS) {
    return "<copy failed>";
  }
  // Built from the buffer as a C string, so the result ends at the first NUL.
  return std::string(buffer.data());
}
