#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The check that an update archive comes from whoever holds the update key: a detached Ed25519
// signature (the raw 64 bytes, as "openssl pkeyutl -sign -rawin" writes them) of the whole
// archive, verified with the installation's public key (a PEM file, as "openssl pkey -pubout"
// writes it). The plug-in checks before it hands an archive on; the broker checks again before
// it unpacks one, so that neither a page nor a hand-started broker installs unsigned code.
// Any thread; no state.
namespace tlupdate {

// The installation's public key, relative to a version folder.
constexpr const char* kUpdateKeyFile = "res/update-key.pem";
// The signature lies beside the archive under the archive's name and this suffix.
constexpr const char* kSignatureSuffix = ".sig";
// Ed25519 signs the whole message in one piece, so an archive is held whole in memory for the
// check; a full version is far smaller than this.
constexpr std::uintmax_t kMaxSignedArchiveBytes = std::uintmax_t{1} << 30;

enum class SignatureCheck {
  Valid,
  NoKey,         // no key file, or one that is not an Ed25519 public key
  NoSignature,   // no signature file, or one that is not 64 bytes
  Mismatch,      // the signature is not the key's for these bytes
  Unreadable,    // the archive cannot be read (or exceeds kMaxSignedArchiveBytes)
};

// Checks `signature` (raw bytes) of `size` bytes of `data` against the key in `keyFile`.
// `detail` receives a line that says what failed.
[[nodiscard]] SignatureCheck verifySignature(const std::uint8_t* data, std::size_t size,
                                             const std::string& signature,
                                             const std::string& keyFile, std::string& detail);

// Checks the archive file against its signature file (archive + kSignatureSuffix).
[[nodiscard]] SignatureCheck verifyArchiveFile(const std::string& archive,
                                               const std::string& keyFile, std::string& detail);

}  // namespace tlupdate
