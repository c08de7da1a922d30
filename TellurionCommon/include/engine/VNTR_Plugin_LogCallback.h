#pragma once

#include "VNTR_QEN_Sdk.h"

#include <fstream>
#include <mutex>
#include <string>

// The SDK's log sink: writes every SDK log line into its own file "QENLog-<time>.log" in the
// process logger's folder. SystemLog runs on SDK threads, several at once; lines never interleave.
// The file opens in the constructor and closes in the destructor; a file that cannot be opened
// makes every write a no-op.
class VNTR_Plugin_LogCallback : public VNTR_QEN_LogCallback {
 public:
  VNTR_Plugin_LogCallback();
  ~VNTR_Plugin_LogCallback() override;

  VNTR_Plugin_LogCallback(const VNTR_Plugin_LogCallback&) = delete;
  VNTR_Plugin_LogCallback& operator=(const VNTR_Plugin_LogCallback&) = delete;

  void SystemLog(const VNTR_QEN_LogRecord* record, const char* message) override;


 private:
  std::mutex mMutex;
  std::ofstream mFile;  // guarded by mMutex
};
