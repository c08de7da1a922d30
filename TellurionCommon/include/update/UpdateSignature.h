#pragma once

#include "ArchiveDigest.h"

#include <cstddef>
#include <string>

// The check that an update archive comes from whoever holds the update key, for the version it
// is installed as: a detached Ed25519 signature (the raw 64 bytes, as "openssl pkeyutl -sign
// -rawin" writes them) of the archive's 32-byte SHA-256 digest followed by the version text (for
// example "2.2.0", no end of line), verified with the installation's public key (a PEM file, as
// "openssl pkey -pubout" writes it). The version is part of the signed message because the
// version an archive is installed as comes from the page: a signature of the archive alone would
// let an old, genuinely signed archive be installed as any newer version, after which the real
// versions would be removed as older and refused as not newer. Signing the digest rather than
// the archive itself lets the check follow the archive as it arrives: Ed25519 over a whole
// message needs it in one piece at the end. A signature of the whole archive, or of the digest
// alone, is therefore refused. The plug-in checks before it hands an archive on; the broker checks
// again before it unpacks one, so that neither a page nor a hand-started broker installs unsigned
// code. Any thread; no state.
namespace tlupdate {

// The installation's public key, relative to a version folder.
constexpr const char* kUpdateKeyFile = "res/update-key.pem";
// The signature lies beside the archive under the archive's name and this suffix.
constexpr const char* kSignatureSuffix = ".sig";
enum class SignatureCheck {
  Valid,
  NoKey,         // no key file, or one that is not an Ed25519 public key
  NoSignature,   // no signature file, or one that is not 64 bytes
  Mismatch,      // the signature is not the key's for these bytes
  Unreadable,    // the archive cannot be read
};

// The signature of an Ed25519 key is at most this long: a longer signature file is none.
constexpr std::size_t kSignatureBytes = 64;

// The message that is signed for an archive of digest `digest` installed as `version`.
[[nodiscard]] std::string signedMessage(const Digest& digest, const std::string& version);

// Checks `signature` (raw bytes) of an archive whose digest is `digest`, offered as `version`,
// against the key in `keyFile`. `detail` receives a line that says what failed.
[[nodiscard]] SignatureCheck verifyDigest(const Digest& digest, const std::string& version,
                                          const std::string& signature, const std::string& keyFile,
                                          std::string& detail);

// The checks of verifyDigest() that need no archive, in its order and with its texts: the key in
// `keyFile`, then the size of `signature`. Valid when both hold. Made before an archive is read,
// so that an archive without a usable signature is refused whatever its size.
[[nodiscard]] SignatureCheck checkBeforeDigest(const std::string& signature, const std::string& keyFile,
                                               std::string& detail);

// The signature file of `archive` (archive + kSignatureSuffix), whole, read only when it is a
// regular file (a FIFO of that name is refused at once, never waited on); false with errno in
// `errorCode` when there is none (ENOENT), it is no regular file (EINVAL, EISDIR:
// tl::platform::regularFileFailure() words it) or it is longer than any signature (EFBIG).
[[nodiscard]] bool readSignatureFile(const std::string& archive, std::string& signature, int& errorCode);

}  // namespace tlupdate
