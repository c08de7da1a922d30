#pragma once

#include "VNTR_QEN_Sdk.h"

#include <map>
#include <string>

// The SDK's configuration list: keys with copied text values. Not thread-safe: its owner
// serialises use (the SDK copies it under its own lock when an entry point receives it).
class SimKVList final : public VNTR_QEN_KVList {
 public:
  ~SimKVList() override = default;

  int32_t Set(int32_t key, const char* value) override;
  int32_t Get(int32_t key, char* buffer, int32_t bufferSize) const override;

  const std::map<int32_t, std::string>& values() const { return mValues; }

 private:
  std::map<int32_t, std::string> mValues;
};
