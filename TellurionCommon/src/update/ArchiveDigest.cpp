#include "ArchiveDigest.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace tlupdate {

struct ArchiveDigest::Context {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

ArchiveDigest::ArchiveDigest() : mContext(std::make_unique<Context>()) {
  if (!mContext->digest || EVP_DigestInit_ex(mContext->digest.get(), EVP_sha256(), nullptr) != 1) {
    ERR_clear_error();
    mContext.reset();
  }
}

ArchiveDigest::~ArchiveDigest() = default;
ArchiveDigest::ArchiveDigest(ArchiveDigest&& other) noexcept = default;
ArchiveDigest& ArchiveDigest::operator=(ArchiveDigest&& other) noexcept = default;

void ArchiveDigest::add(const void* data, std::size_t size) {
  if (!mContext || size == 0) return;
  if (EVP_DigestUpdate(mContext->digest.get(), data, size) != 1) {
    ERR_clear_error();
    mContext.reset();
  }
}

bool ArchiveDigest::finish(Digest& digest) {
  if (!mContext) return false;
  unsigned int length = 0;
  const bool done = EVP_DigestFinal_ex(mContext->digest.get(), digest.data(), &length) == 1 &&
                    length == digest.size();
  if (!done) ERR_clear_error();
  mContext.reset();
  return done;
}

bool ArchiveDigest::of(const void* data, std::size_t size, Digest& digest) {
  ArchiveDigest whole;
  whole.add(data, size);
  return whole.finish(digest);
}

}  // namespace tlupdate
