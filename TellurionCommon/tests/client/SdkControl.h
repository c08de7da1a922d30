#pragma once

#include "QENSim_Control.h"

#include <dlfcn.h>

#include <memory>
#include <stdexcept>
#include <string>

// The stand-in SDK's test controls, resolved from the same libQENSdk.so that the engine loads
// (the loader keeps one copy per process). Holding the handle keeps the library, and its state,
// loaded between engines.
class SdkControl {
 public:
  SdkControl() : mHandle(::dlopen(TL_LIB_DIR "/libQENSdk.so", RTLD_NOW), &::dlclose) {
    if (!mHandle) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
    reset = symbol<QENSIM_Reset_Fn>("QENSIM_Reset");
    loadScenario = symbol<QENSIM_LoadScenario_Fn>("QENSIM_LoadScenario");
    setResult = symbol<QENSIM_SetResult_Fn>("QENSIM_SetResult");
    injectEvent = symbol<QENSIM_InjectEvent_Fn>("QENSIM_InjectEvent");
    getCallLog = symbol<QENSIM_GetCallLog_Fn>("QENSIM_GetCallLog");
    liveCoreCount = symbol<QENSIM_LiveCoreCount_Fn>("QENSIM_LiveCoreCount");
  }

  // The entry-point calls so far, as the SDK's JSON text.
  std::string callLog() const {
    // The log may grow between asking for its size and reading it (events keep coming).
    for (int attempt = 0; attempt < 10; ++attempt) {
      int32_t size = 0;
      getCallLog(nullptr, &size);
      std::string text(static_cast<std::size_t>(size) + 4096, '\0');
      size = static_cast<int32_t>(text.size());
      if (getCallLog(text.data(), &size) == 0) {
        text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
        return text;
      }
    }
    return {};
  }

  QENSIM_Reset_Fn reset = nullptr;
  QENSIM_LoadScenario_Fn loadScenario = nullptr;
  QENSIM_SetResult_Fn setResult = nullptr;
  QENSIM_InjectEvent_Fn injectEvent = nullptr;
  QENSIM_GetCallLog_Fn getCallLog = nullptr;
  QENSIM_LiveCoreCount_Fn liveCoreCount = nullptr;

 private:
  template <class Fn>
  Fn symbol(const char* name) {
    void* address = ::dlsym(mHandle.get(), name);
    if (address == nullptr) throw std::runtime_error(std::string("missing ") + name);
    return reinterpret_cast<Fn>(address);
  }
  std::unique_ptr<void, int (*)(void*)> mHandle;
};
