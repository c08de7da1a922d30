/*
 * Logs an empty info line in the "dispatch" category whenever an IAVCCallbackDispatch is
 * destroyed.
 */
#include "IAVCCallbackDispatch.h"

#include "TLLogger.h"

IAVCCallbackDispatch::~IAVCCallbackDispatch() {
  TL_INFO_LOG("dispatch", "");
}
