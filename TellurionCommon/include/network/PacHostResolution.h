#pragma once

#include <cstdint>

// Name-resolution helpers with the platform's PAC-helper conventions (results are error
// numbers: 0, 8 out of memory, 12004 internal, 12007 not resolved, 122 buffer too small).
// The script engine brings its own; these serve callers that resolve the same way.
// Any thread; each asks the system's resolver at each call.
bool pacIsResolvable(const char* host);
uint32_t pacGetIPAddress(char* buffer, uint32_t* size);
uint32_t pacResolveHostName(const char* host, char* buffer, uint32_t* size);
bool pacIsInNet(const char* address, const char* destination, const char* mask);
