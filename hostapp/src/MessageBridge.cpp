/*
 * A page message goes to receiveMessage() as its text alone, and the parsed value is ignored.
 */
#include "MessageBridge.h"

#include "TLLogger.h"

MessageBridge::~MessageBridge() { TL_DEBUG_LOG("bridge", ""); }

void MessageBridge::receivePageMessage(const std::string& text, const Json::Value&) { receiveMessage(text); }
