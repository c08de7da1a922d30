#pragma once

// Test control of the stand-in media SDK (libQENSdk.so). Not part of the SDK contract: only tests
// and tools use it, resolving these symbols with dlsym beside the VNTR_QEN_ entry points.
//
// Everything here is process-wide and thread-safe. Texts that come back use the SDK's
// "buffer too small, need n" protocol: *size holds the buffer's capacity on the way in and the
// bytes needed (with the NUL) on the way out; the result is VNTR_QEN_ERR_BUFFER_TOO_SMALL when
// buffer is null or too small (nothing written), else 0.
//
// Scenario and event texts are JSON; their format is documented in QENSdk/README.md.

#include "VNTR_QEN_Sdk.h"

#include <cstdint>

extern "C" {

// Back to the start: the scenario of $QENSIM_SCENARIO (or the built-in default), its device
// tables, no forced results or holds, an empty call log and configuration snapshot. Live cores keep
// running.
VNTR_QEN_API int32_t QENSIM_Reset();

// Replaces the scenario (and with it the device tables) with a JSON text / file. On bad JSON or a
// bad member the previous scenario stays and the result is VNTR_QEN_ERR_INVALID_ARGUMENT; the
// reason can be read with QENSIM_GetLastError.
VNTR_QEN_API int32_t QENSIM_LoadScenario(const char* jsonText);
VNTR_QEN_API int32_t QENSIM_LoadScenarioFile(const char* path);
VNTR_QEN_API int32_t QENSIM_GetLastError(char* buffer, int32_t* size);

// Forces the result of one entry point, named without "VNTR_QEN_" (e.g. "RegisterClient").
// For Initialize and PlaceCall a non-zero result makes them fail with that error; for
// GetCurrentMicVolume it is the level returned. Unknown names give VNTR_QEN_ERR_INVALID_ARGUMENT.
VNTR_QEN_API int32_t QENSIM_SetResult(const char* entryPoint, int32_t result);
VNTR_QEN_API int32_t QENSIM_ClearResult(const char* entryPoint);

// Holds every later call of one entry point (named as for QENSIM_SetResult), once it is in the
// call log, until QENSIM_LetGo or QENSIM_Reset: a test acts while another thread is inside the
// SDK. QENSIM_WaitUntilHeld waits up to timeoutMs for a call to be held there: 0 when one is,
// else VNTR_QEN_ERR_NOT_FOUND.
VNTR_QEN_API int32_t QENSIM_Hold(const char* entryPoint);
VNTR_QEN_API int32_t QENSIM_LetGo(const char* entryPoint);
VNTR_QEN_API int32_t QENSIM_WaitUntilHeld(const char* entryPoint, int32_t timeoutMs);

// Replaces one device table (type 1-4); count 0 empties it. Does not raise a device event: inject
// one (types 19-23) when the test wants the change announced.
VNTR_QEN_API int32_t QENSIM_SetDevices(int32_t deviceType, const VNTR_QEN_DeviceInfo* devices, int32_t count);

// Delivers one event, described as a JSON object (see README), from the SDK thread of a core
// (-1: the newest live core) after its "delayMs". VNTR_QEN_ERR_INVALID_CORE when there is no
// such core.
VNTR_QEN_API int32_t QENSIM_InjectEvent(int32_t core, const char* eventJson);

// Every entry-point call so far, oldest first, as a JSON array of {"fn": name, "args": [texts]}.
VNTR_QEN_API int32_t QENSIM_GetCallLog(char* buffer, int32_t* size);
VNTR_QEN_API int32_t QENSIM_ClearCallLog();

// The configuration list as last handed to an entry point (Initialize, UpdateConfig,
// RegisterClient, UnRegisterClient, PlaceCall), as a JSON object {"<key>": "<value>"}.
VNTR_QEN_API int32_t QENSIM_GetConfig(char* buffer, int32_t* size);
// Every value each key of the configuration list was handed over with (by the same entry points),
// oldest first, as a JSON object {"<key>": ["<value>", ...]}: a value is listed when it differs
// from the one the key was last handed over with, so a setting the SDK was given and then given
// another for is still seen.
VNTR_QEN_API int32_t QENSIM_GetConfigHistory(char* buffer, int32_t* size);

// Events handed out and not yet given back with VNTR_QEN_FreeEvent.
VNTR_QEN_API int64_t QENSIM_LiveEventCount();
// Cores started and not yet destroyed.
VNTR_QEN_API int32_t QENSIM_LiveCoreCount();

}  // extern "C"

using QENSIM_Reset_Fn = decltype(&QENSIM_Reset);
using QENSIM_LoadScenario_Fn = decltype(&QENSIM_LoadScenario);
using QENSIM_LoadScenarioFile_Fn = decltype(&QENSIM_LoadScenarioFile);
using QENSIM_GetLastError_Fn = decltype(&QENSIM_GetLastError);
using QENSIM_SetResult_Fn = decltype(&QENSIM_SetResult);
using QENSIM_ClearResult_Fn = decltype(&QENSIM_ClearResult);
using QENSIM_Hold_Fn = decltype(&QENSIM_Hold);
using QENSIM_LetGo_Fn = decltype(&QENSIM_LetGo);
using QENSIM_WaitUntilHeld_Fn = decltype(&QENSIM_WaitUntilHeld);
using QENSIM_SetDevices_Fn = decltype(&QENSIM_SetDevices);
using QENSIM_InjectEvent_Fn = decltype(&QENSIM_InjectEvent);
using QENSIM_GetCallLog_Fn = decltype(&QENSIM_GetCallLog);
using QENSIM_ClearCallLog_Fn = decltype(&QENSIM_ClearCallLog);
using QENSIM_GetConfig_Fn = decltype(&QENSIM_GetConfig);
using QENSIM_GetConfigHistory_Fn = decltype(&QENSIM_GetConfigHistory);
using QENSIM_LiveEventCount_Fn = decltype(&QENSIM_LiveEventCount);
using QENSIM_LiveCoreCount_Fn = decltype(&QENSIM_LiveCoreCount);
