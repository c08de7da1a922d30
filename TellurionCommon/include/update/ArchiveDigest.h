#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The SHA-256 digest of an update archive, fed piece by piece as the archive arrives or is read,
// so that a signature check needs only the digest once the last piece is in. Move-only; one
// thread at a time.
namespace tlupdate {

constexpr std::size_t kDigestBytes = 32;  // SHA-256
using Digest = std::array<std::uint8_t, kDigestBytes>;

class ArchiveDigest {
 public:
  ArchiveDigest();
  ~ArchiveDigest();
  ArchiveDigest(ArchiveDigest&& other) noexcept;
  ArchiveDigest& operator=(ArchiveDigest&& other) noexcept;
  ArchiveDigest(const ArchiveDigest&) = delete;
  ArchiveDigest& operator=(const ArchiveDigest&) = delete;

  // Adds the next `size` bytes of the archive.
  void add(const void* data, std::size_t size);
  // The digest of everything added; false when the digest could not be made (then, and after a
  // first finish, the object digests nothing more). The object is spent afterwards.
  [[nodiscard]] bool finish(Digest& digest);

  // The digest of the regular file at `path`, read in pieces; false, with errno (or EINVAL for
  // no regular file) in `errorCode`, when it cannot be read or digested.
  [[nodiscard]] static bool ofFile(const std::string& path, Digest& digest, int& errorCode);

 private:
  struct Context;
  std::unique_ptr<Context> mContext;  // null once spent or failed
};

}  // namespace tlupdate
