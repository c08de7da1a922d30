#include "ArchiveDigest.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tlupdate {
namespace {
// A file is digested in pieces of this size: each piece costs one read, and the digest then runs
// over memory still in the processor's caches. Hashing a file through a mapping of the page
// cache instead measured about three times slower here (every load misses).
constexpr std::size_t kFilePieceBytes = std::size_t{1} << 20;
}  // namespace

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

bool ArchiveDigest::ofFile(const std::string& path, Digest& digest, int& errorCode) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    errorCode = ec ? ec.value() : EINVAL;
    return false;
  }
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    errorCode = errno;
    return false;
  }
  // Pieces this large bypass the stream's own buffer: each is one read() into `piece`.
  std::vector<unsigned char> piece(kFilePieceBytes);
  ArchiveDigest whole;
  for (std::size_t got; (got = std::fread(piece.data(), 1, piece.size(), file.get())) > 0;) {
    whole.add(piece.data(), got);
  }
  if (std::ferror(file.get())) {
    errorCode = errno;
    return false;
  }
  if (!whole.finish(digest)) {
    errorCode = ENOMEM;
    return false;
  }
  return true;
}

}  // namespace tlupdate
