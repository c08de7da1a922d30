// tl_sign_update: signs an update archive for packaging (and for tests) with the private update
// key, so that installations holding the matching public key accept it.
//
//   tl_sign_update <private-key.pem> <archive> [<signature>]
//
// Writes the raw 64-byte Ed25519 signature of the archive's SHA-256 digest to <signature>
// (default <archive>.sig), created with mode 0644; the same bytes as
//   openssl dgst -sha256 -binary <archive> > <digest>
//   openssl pkeyutl -sign -rawin -inkey <private-key.pem> -in <digest> -out <archive>.sig
// The private key never needs to be on a machine that installs updates. Exit status 0 on
// success, 1 with a message on standard error otherwise.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "ArchiveDigest.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace {

constexpr std::size_t kSignatureBytes = 64;  // an Ed25519 signature

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

int fail(const std::string& message) {
  std::cerr << "tl_sign_update: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: tl_sign_update <private-key.pem> <archive> [<signature>]\n";
    return 1;
  }
  const std::string keyPath = argv[1];
  const std::string archivePath = argv[2];
  const std::string signaturePath = argc == 4 ? argv[3] : archivePath + ".sig";

  File keyFile(std::fopen(keyPath.c_str(), "rb"), &std::fclose);
  if (!keyFile) return fail("cannot open the key " + keyPath);
  PKey key(PEM_read_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    return fail(keyPath + " is not an Ed25519 private key");
  }

  tlupdate::Digest digest{};
  int error = 0;
  if (!tlupdate::ArchiveDigest::ofFile(archivePath, digest, error)) {
    return fail("cannot read the archive " + archivePath + ": " + std::strerror(error));
  }

  DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char signature[kSignatureBytes];
  std::size_t length = sizeof signature;
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature, &length, digest.data(), digest.size()) != 1 ||
      length != kSignatureBytes) {
    return fail("signing failed: " + std::to_string(ERR_get_error()));
  }

  File out(std::fopen(signaturePath.c_str(), "wb"), &std::fclose);
  if (!out) return fail("cannot create " + signaturePath);
  const bool written = std::fwrite(signature, 1, length, out.get()) == length;
  const bool closed = std::fclose(out.release()) == 0;
  if (!written || !closed) {
    std::remove(signaturePath.c_str());
    return fail("cannot write " + signaturePath);
  }
  return 0;
}
