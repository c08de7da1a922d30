/* A library named like the SDK that lacks one entry point (STUB_OMIT_PLACECALL or
 * STUB_OMIT_FREEEVENT): the engine must refuse it whole at init, before calling anything in it.
 * Only the exported names matter; none of these functions is ever called. */
#define E(name) int VNTR_QEN_##name(void) { return 0; }
E(Initialize) E(Destroy) E(RegisterClient) E(UpdateConfig) E(CreateKVList) E(DestroyKVList)
E(TerminateCall) E(GetVersion) E(StartContent) E(StopContent) E(SendDTMFKey)
E(SetStreamWnd) E(SetVideoDevice) E(SetAudioDevice) E(EnumerateDevices) E(StartCamera)
E(StopCamera) E(MuteMic) E(SetSpeakerVolume) E(GetSpeakerVolume) E(MuteLocalVideo)
E(DetachStreamWnd) E(GetSupportedCapabilities) E(SetCapabilitiesToEnable)
E(GetMediaStatistics) E(StartPlayAlert) E(StopPlayAlert) E(SetMicphoneVolume)
E(GetMicphoneVolume) E(UnRegisterClient) E(EnableMicrophoneTest)
E(GetCurrentMicVolume) E(ChangeCallMode) E(EnableMediaQoE) E(DisableMediaQoE)
E(SetDecoderEnable) E(SendKeyFrameReq) E(StartHttpTunnelAutoDiscovery)
E(SetIgnoreInCurrentMute)
#ifndef STUB_OMIT_PLACECALL
E(PlaceCall)
#endif
#ifndef STUB_OMIT_FREEEVENT
E(FreeEvent)
#endif
