#pragma once

#include "ArchiveDigest.h"

#include <string>

// The check that an update archive comes from whoever holds the update key: a detached Ed25519
// signature (the raw 64 bytes, as "openssl pkeyutl -sign -rawin" writes them) of the archive's
// 32-byte SHA-256 digest, verified with the installation's public key (a PEM file, as "openssl
// pkey -pubout" writes it). Signing the digest rather than the archive itself lets the check
// follow the archive as it arrives: Ed25519 over a whole message needs it in one piece at the
// end. A signature of the whole archive is therefore refused. The plug-in checks before it hands
// an archive on; the broker checks again before it unpacks one, so that neither a page nor a
// hand-started broker installs unsigned code. Any thread; no state.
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

// Checks `signature` (raw bytes) of an archive whose digest is `digest` against the key in
// `keyFile`. `detail` receives a line that says what failed.
[[nodiscard]] SignatureCheck verifyDigest(const Digest& digest, const std::string& signature,
                                          const std::string& keyFile, std::string& detail);

// Checks the archive file against its signature file (archive + kSignatureSuffix).
[[nodiscard]] SignatureCheck verifyArchiveFile(const std::string& archive,
                                               const std::string& keyFile, std::string& detail);

}  // namespace tlupdate
