// tl_sign_update: signs an update archive for packaging (and for tests) with the private update
// key, so that installations holding the matching public key accept it.
//
//   tl_sign_update <private-key.pem> <archive> <version> [<signature>]
//
// Writes the raw 64-byte Ed25519 signature of the archive's SHA-256 digest followed by the
// version text (the version the archive is offered and installed as, e.g. 2.2.0) to <signature>
// (default <archive>.sig), created with mode 0644; the same bytes as
//   (openssl dgst -sha256 -binary <archive>; printf %s <version>) > <message>
//   openssl pkeyutl -sign -rawin -inkey <private-key.pem> -in <message> -out <archive>.sig
// The private key never needs to be on a machine that installs updates. Exit status 0 on
// success, 1 with a message on standard error otherwise.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "ArchiveDigest.h"
#include "FileSizeLimit.h"
#include "TLUtility.h"
#include "UpdateSignature.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

int fail(const std::string& message) {
  std::cerr << "tl_sign_update: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  tl::platform::letWritesPastTheFileSizeLimitFail();
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: tl_sign_update <private-key.pem> <archive> <version> [<signature>]\n";
    return 1;
  }
  const std::string keyPath = argv[1];
  const std::string archivePath = argv[2];
  const std::string version = argv[3];
  const std::string signaturePath =
      argc == 5 ? argv[4] : archivePath + tlupdate::kSignatureSuffix;
  // An installation takes only a version number as a version folder's name.
  if (!TLUtility::isVersionNumber(version)) return fail(version + " is not a version number");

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

  const std::string message = tlupdate::signedMessage(digest, version);
  DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char signature[tlupdate::kSignatureBytes];
  std::size_t length = sizeof signature;
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature, &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != tlupdate::kSignatureBytes) {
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
