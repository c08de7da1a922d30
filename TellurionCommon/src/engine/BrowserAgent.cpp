/*
 * Logs an empty info line in the "browser" category whenever a BrowserAgent is destroyed.
 */
#include "BrowserAgent.h"

#include "TLLogger.h"

BrowserAgent::~BrowserAgent() {
  TL_INFO_LOG("browser", "");
}
