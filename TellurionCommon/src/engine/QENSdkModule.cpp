/*
 * Loads the SDK shared library from a folder and fills a new module's function pointers by looking
 * up each exported symbol by name. A module is handed out only after every symbol resolved. On any
 * failure the partly filled module and the opened library are destroyed on return, and the caller
 * gets only a code and the error text.
 */
#include "QENSdkModule.h"

#include "SharedLibrary.h"

// The constructor is public but needs the private Key, so only this class's own members, such as
// load() through make_unique, can build a module.
QENSdkModule::QENSdkModule(Key) {}

QENSdkModule::~QENSdkModule() = default;

QENSdkModule::LoadResult QENSdkModule::load(const std::string& folder) {
  LoadResult result;
  const std::string path = folder + "/" + kLibraryName;
  std::string error;
  std::unique_ptr<SharedLibrary> library = SharedLibrary::open(path, error);
  // A library that cannot be opened gives 129 with the loader's error text and no module.
  if (!library) {
    result.code = 129;
    result.error = error;
    return result;
  }
  auto module = std::make_unique<QENSdkModule>(Key());
  // Resolved in the order the SDK's integration has always used; the first gap refuses the lot.
#define QEN_RESOLVE(Name)                                                                     \
  module->Name = reinterpret_cast<VNTR_QEN_##Name##_Fn>(library->symbol("VNTR_QEN_" #Name)); \
  if (module->Name == nullptr) {                                                             \
    result.code = std::string(#Name) == "PlaceCall" ? 17 : 129;                              \
    result.error = "missing entry point VNTR_QEN_" #Name;                                    \
    return result;                                                                           \
  }
  // Each expansion returns from load() at the first null symbol, so later names are not looked up;
  // only PlaceCall maps to 17.
  QEN_RESOLVE(SendDTMFKey) QEN_RESOLVE(FreeEvent) QEN_RESOLVE(CreateKVList)
  QEN_RESOLVE(DestroyKVList) QEN_RESOLVE(RegisterClient) QEN_RESOLVE(UpdateConfig)
  QEN_RESOLVE(Initialize) QEN_RESOLVE(UnRegisterClient) QEN_RESOLVE(PlaceCall)
  QEN_RESOLVE(TerminateCall) QEN_RESOLVE(EnumerateDevices) QEN_RESOLVE(SetAudioDevice)
  QEN_RESOLVE(SetVideoDevice) QEN_RESOLVE(Destroy) QEN_RESOLVE(GetVersion)
  QEN_RESOLVE(SetStreamWnd) QEN_RESOLVE(DetachStreamWnd) QEN_RESOLVE(MuteMic)
  QEN_RESOLVE(SetSpeakerVolume) QEN_RESOLVE(GetSpeakerVolume) QEN_RESOLVE(StartContent)
  QEN_RESOLVE(StopContent) QEN_RESOLVE(GetMediaStatistics) QEN_RESOLVE(GetSupportedCapabilities)
  QEN_RESOLVE(SetCapabilitiesToEnable) QEN_RESOLVE(MuteLocalVideo) QEN_RESOLVE(StartCamera)
  QEN_RESOLVE(StopCamera) QEN_RESOLVE(StartPlayAlert) QEN_RESOLVE(StopPlayAlert)
  QEN_RESOLVE(SetMicphoneVolume) QEN_RESOLVE(GetMicphoneVolume) QEN_RESOLVE(EnableMicrophoneTest)
  QEN_RESOLVE(GetCurrentMicVolume) QEN_RESOLVE(ChangeCallMode)
  QEN_RESOLVE(StartHttpTunnelAutoDiscovery) QEN_RESOLVE(EnableMediaQoE)
  QEN_RESOLVE(DisableMediaQoE) QEN_RESOLVE(SetDecoderEnable) QEN_RESOLVE(SendKeyFrameReq)
  QEN_RESOLVE(SetIgnoreInCurrentMute)
#undef QEN_RESOLVE
  module->mLibrary = std::move(library);
  result.module = std::move(module);
  return result;
}
