#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tl::platform {

// A whole file mapped read-only into memory: an update archive is checked in place, so a large
// archive is never copied into memory (zero-filled first) for its signature check. Move-only;
// the destructor unmaps. Any thread, one at a time.
class ReadOnlyMapping {
 public:
  ReadOnlyMapping() = default;
  ~ReadOnlyMapping();
  ReadOnlyMapping(ReadOnlyMapping&& other) noexcept;
  ReadOnlyMapping& operator=(ReadOnlyMapping&& other) noexcept;
  ReadOnlyMapping(const ReadOnlyMapping&) = delete;
  ReadOnlyMapping& operator=(const ReadOnlyMapping&) = delete;

  // Maps the regular file at `path` (an empty file gives an empty view). False, with errno in
  // `errorCode`, when it cannot be opened, is no regular file or cannot be mapped.
  [[nodiscard]] bool map(const std::string& path, int& errorCode);
  const std::uint8_t* data() const { return mData; }
  std::size_t size() const { return mSize; }

 private:
  void unmap();

  const std::uint8_t* mData = nullptr;
  std::size_t mSize = 0;
};

}  // namespace tl::platform
