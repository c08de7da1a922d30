/*
 * Logs an empty info line in the "avc" category whenever an AVCClient is destroyed.
 */
#include "AVCClient.h"

#include "TLLogger.h"

AVCClient::~AVCClient() {
  TL_INFO_LOG("avc", "");
}
