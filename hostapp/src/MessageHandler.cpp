/*
 * The handler's destructor only logs its end at debug level.
 */
#include "MessageHandler.h"

#include "TLLogger.h"

MessageHandler::~MessageHandler() { TL_DEBUG_LOG("msgHandle", ""); }
