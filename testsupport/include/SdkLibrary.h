#pragma once

#include "QENSim_Control.h"
#include "VNTR_QEN_Sdk.h"

#include <memory>
#include <string>

// The stand-in SDK loaded with dlopen, all entry points and control functions bound (a missing
// one fails the load, naming it in error()).
class SdkLibrary {
 public:
  explicit SdkLibrary(const std::string& path);
  bool loaded() const { return mError.empty(); }
  const std::string& error() const { return mError; }
  void* symbol(const char* name) const;

#define SDK_LIBRARY_MEMBER(Name) VNTR_QEN_##Name##_Fn Name = nullptr;
  VNTR_QEN_ENTRY_POINTS(SDK_LIBRARY_MEMBER)
#undef SDK_LIBRARY_MEMBER

  QENSIM_Reset_Fn Reset = nullptr;
  QENSIM_LoadScenario_Fn LoadScenario = nullptr;
  QENSIM_LoadScenarioFile_Fn LoadScenarioFile = nullptr;
  QENSIM_GetLastError_Fn GetLastError = nullptr;
  QENSIM_SetResult_Fn SetResult = nullptr;
  QENSIM_ClearResult_Fn ClearResult = nullptr;
  QENSIM_SetDevices_Fn SetDevices = nullptr;
  QENSIM_InjectEvent_Fn InjectEvent = nullptr;
  QENSIM_GetCallLog_Fn GetCallLog = nullptr;
  QENSIM_ClearCallLog_Fn ClearCallLog = nullptr;
  QENSIM_GetConfig_Fn GetConfig = nullptr;
  QENSIM_GetConfigHistory_Fn GetConfigHistory = nullptr;
  QENSIM_LiveEventCount_Fn LiveEventCount = nullptr;
  QENSIM_LiveCoreCount_Fn LiveCoreCount = nullptr;

  // A text of the control interface, through the "buffer too small, need n" protocol.
  std::string text(QENSIM_GetCallLog_Fn getter) const;

 private:
  struct Closer {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, Closer> mHandle;
  std::string mError;
};
