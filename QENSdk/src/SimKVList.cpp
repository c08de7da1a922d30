/*
 * Keeps a key-to-text map that accepts only non-null values and copies each value out
 * NUL-terminated, cut to fit the caller's buffer.
 */
#include "SimKVList.h"

#include <algorithm>
#include <cstring>

int32_t SimKVList::Set(int32_t key, const char* value) {
  if (value == nullptr) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  // Setting the same key again replaces its value.
  mValues[key] = value;
  return VNTR_QEN_SUCCESS;
}

int32_t SimKVList::Get(int32_t key, char* buffer, int32_t bufferSize) const {
  if (buffer == nullptr || bufferSize < 0) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  // Callers that give no size rely on the documented 2048-byte buffer; never write past it.
  const size_t capacity = static_cast<size_t>(bufferSize == 0 ? VNTR_QEN_KV_MAX_VALUE : bufferSize);
  auto it = mValues.find(key);
  if (it == mValues.end()) {
    buffer[0] = '\0';
    return VNTR_QEN_ERR_NOT_FOUND;
  }
  // Keeps one byte for the NUL; for example, bufferSize 4 with value "hello" copies "hel".
  const size_t length = std::min(it->second.size(), capacity - 1);
  std::memcpy(buffer, it->second.data(), length);
  buffer[length] = '\0';
  return VNTR_QEN_SUCCESS;
}
