/*
 * Checks an Ed25519 signature over an archive digest followed by the version text, using a PEM
 * public key read from a regular file of at most 64 KiB. verifyDigest loads the key, checks the
 * signature length, then verifies. checkBeforeDigest does only the first two steps, so a missing
 * key or wrong-sized signature can be reported without a digest. Every result writes its reason
 * into detail. readSignatureFile reads the signature from the file named by the archive path plus
 * kSignatureSuffix.
 */
#include "UpdateSignature.h"

#include "RegularFile.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>

namespace tlupdate {
namespace {

// A PEM public key is a few hundred bytes; more is not a key file.
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string openSslError() {
  // Only the oldest queued error is reported, and the queue is cleared so a later message does not
  // pick up a stale entry.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no further detail";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

PKey loadPublicKey(const std::string& keyFile, std::string& detail) {
  PKey none(nullptr, &EVP_PKEY_free);
  // Only the installation's own file is the key: a link could name any key at all.
  std::string pem;
  int error = 0;
  if (!platform::readRegularFile(keyFile, kMaxKeyFileBytes, pem, error)) {
    detail = "no update key at " + keyFile + " (" + tl::platform::regularFileFailure(error) + ")";
    return none;
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) {
    detail = "cannot read the update key: " + openSslError();
    return none;
  }
  PKey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  // A key that parses but is of any other type is refused like a missing one. The queue is cleared
  // because a failed PEM read leaves errors in it.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    detail = "the update key at " + keyFile + " is not an Ed25519 public key";
    ERR_clear_error();
    return none;
  }
  return key;
}

// The size check, worded for the log.
bool hasSignatureSize(const std::string& signature, std::string& detail) {
  if (signature.size() == kSignatureBytes) return true;
  detail = "the signature has " + std::to_string(signature.size()) + " bytes, not " + std::to_string(kSignatureBytes);
  return false;
}

}  // namespace

std::string signedMessage(const Digest& digest, const std::string& version) {
  // The raw digest bytes come first and the version text is appended, so the signature binds both;
  // changing either the archive or the version makes the check fail.
  std::string message(reinterpret_cast<const char*>(digest.data()), digest.size());
  return message + version;
}

SignatureCheck verifyDigest(const Digest& digest, const std::string& version,
                            const std::string& signature, const std::string& keyFile,
                            std::string& detail) {
  PKey key = loadPublicKey(keyFile, detail);
  if (!key) return SignatureCheck::NoKey;
  if (!hasSignatureSize(signature, detail)) return SignatureCheck::NoSignature;
  DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 takes no separate digest, hence the null digest type and the one-shot EVP_DigestVerify
  // below instead of update calls.
  if (!context ||
      EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    detail = "cannot start the signature check: " + openSslError();
    // A failure to set up the check is reported as Mismatch, so the caller treats it like a bad
    // signature.
    return SignatureCheck::Mismatch;
  }
  const std::string message = signedMessage(digest, version);
  const int verified = EVP_DigestVerify(
      context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
      reinterpret_cast<const unsigned char*>(message.data()), message.size());
  if (verified != 1) {
    ERR_clear_error();
    detail = "the signature does not match the archive, the version " + version +
             " and the update key";
    return SignatureCheck::Mismatch;
  }
  detail = "the signature matches the update key";
  return SignatureCheck::Valid;
}

SignatureCheck checkBeforeDigest(const std::string& signature, const std::string& keyFile, std::string& detail) {
  // The key is loaded only to prove it exists and parses, then freed at once.
  if (!loadPublicKey(keyFile, detail)) return SignatureCheck::NoKey;
  return hasSignatureSize(signature, detail) ? SignatureCheck::Valid : SignatureCheck::NoSignature;
}

bool readSignatureFile(const std::string& archive, std::string& signature, int& errorCode) {
  // Beside the archive, as the plug-in wrote it; a link there can only name other bytes to check.
  return platform::readRegularFile(archive + kSignatureSuffix, kSignatureBytes, signature, errorCode,
                                   tl::platform::LastLink::Follow);
}

}  // namespace tlupdate
