#pragma once

#include <string>

// Update keys and signatures for tests, made with the openssl program at test time (no key is
// ever kept in the source tree).
namespace tltest {

struct UpdateKey {
  std::string privateKey;  // PEM private key (Ed25519)
  std::string publicKey;   // PEM public key, as an installation holds it
};

// A fresh key pair in `folder`; fails the test when openssl cannot make one.
UpdateKey makeUpdateKey(const std::string& folder);
// Copies the public key to <versionFolder>/res/update-key.pem.
void installUpdateKey(const UpdateKey& key, const std::string& versionFolder);
// Writes the raw Ed25519 signature of the SHA-256 digest of `archive` followed by `version` to
// `signature` (default: archive + ".sig"), as an update for that version is signed.
void signArchive(const UpdateKey& key, const std::string& archive, const std::string& version,
                 std::string signature = {});
// Writes a raw Ed25519 signature of the whole `archive` (no digest) to archive + ".sig": the
// form an installation must refuse.
void signWholeArchive(const UpdateKey& key, const std::string& archive);

}  // namespace tltest
