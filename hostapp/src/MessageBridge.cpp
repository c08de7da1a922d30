#include "MessageBridge.h"

#include "TLLogger.h"

MessageBridge::~MessageBridge() { TL_DEBUG_LOG("bridge", ""); }
