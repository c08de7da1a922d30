// The update key as the signature check reads it: real key files, links, a pipe and a folder.
#include "ArchiveDigest.h"
#include "TestEnvironment.h"
#include "UpdateKeys.h"
#include "UpdateSignature.h"

#include <gtest/gtest.h>

#include "OpenFolder.h"
#include "UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace fs = std::filesystem;

namespace {

// Fails if the key is read through a link (which could name any key, for example one the page's
// author planted beside the installation), or from anything but a regular file; a pipe of that
// name made the check wait for a writer for ever.
TEST(UpdateSignatureTest, TheKeyIsOnlyARegularFileNotALink) {
  const std::string root = tltest::makeTempDir("update-key");
  const tltest::UpdateKey key = tltest::makeUpdateKey(root + "/keys");
  const std::string archive = root + "/download.vz";
  std::ofstream(archive, std::ios::binary) << "archive bytes";
  tltest::signArchive(key, archive, "2.2.0");
  std::string signature;
  int error = 0;
  ASSERT_TRUE(tlupdate::readSignatureFile(archive, signature, error)) << error;
  tlupdate::Digest digest{};
  ASSERT_TRUE(tlupdate::ArchiveDigest::ofFile(archive, digest, error));

  const std::string keyFile = root + "/update-key.pem";
  struct Case {
    const char* name;
    void (*make)(const std::string& publicKey, const std::string& keyFile);
    tlupdate::SignatureCheck result;
  };
  const std::vector<Case> cases = {
      {"regular file", [](const std::string& k, const std::string& f) { fs::copy_file(k, f); },
       tlupdate::SignatureCheck::Valid},
      {"link to the right key", [](const std::string& k, const std::string& f) { fs::create_symlink(k, f); },
       tlupdate::SignatureCheck::NoKey},
      {"pipe", [](const std::string&, const std::string& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       tlupdate::SignatureCheck::NoKey},
      {"folder", [](const std::string&, const std::string& f) { fs::create_directory(f); },
       tlupdate::SignatureCheck::NoKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(keyFile);
    c.make(key.publicKey, keyFile);
    std::string detail;

    EXPECT_EQ(tlupdate::verifyDigest(digest, "2.2.0", signature, keyFile, detail), c.result) << detail;
  }
  fs::remove_all(root);
}

// Fails if the signature beside the archive is read otherwise than its contract says: through a
// link (only other bytes to check: the check still decides) it must be read, as the plug-in's
// hand-off and a hand-started broker may leave one; a pipe, a socket or a folder there is refused
// at once and named as what it is (a folder was reported as "not a regular file"); one longer than
// a signature is refused as such; a missing one as missing.
TEST(UpdateSignatureTest, TheSignatureFileIsReadAsItsContractSays) {
  const std::string root = tltest::makeTempDir("update-signature");
  const std::string archive = root + "/download.vz";
  const std::string signatureFile = archive + tlupdate::kSignatureSuffix;
  const std::string bytes(tlupdate::kSignatureBytes, 'S');
  std::ofstream(root + "/elsewhere.sig", std::ios::binary) << bytes;
  struct Case {
    const char* name;
    std::function<void()> make;
    bool read;
    int error;        // when not read
    const char* text;  // tl::platform::regularFileFailure()'s, when not read
  };
  const std::vector<Case> cases = {
      {"regular file", [&] { std::ofstream(signatureFile, std::ios::binary) << bytes; }, true, 0, ""},
      {"link to a signature", [&] { fs::create_symlink(root + "/elsewhere.sig", signatureFile); }, true, 0, ""},
      {"missing", [] {}, false, ENOENT, "No such file or directory"},
      {"pipe", [&] { ASSERT_EQ(::mkfifo(signatureFile.c_str(), 0600), 0); }, false, EINVAL, "not a regular file"},
      {"link to a pipe",
       [&] {
         ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);
         fs::create_symlink(root + "/pipe", signatureFile);
       },
       false, EINVAL, "not a regular file"},
      {"socket",
       [&] {
         const tl::platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(signatureFile.size(), sizeof address.sun_path);
         std::memcpy(address.sun_path, signatureFile.c_str(), signatureFile.size());
         ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
       },
       false, EINVAL, "not a regular file"},
      {"folder", [&] { fs::create_directory(signatureFile); }, false, EISDIR, "Is a directory"},
      {"one byte too long", [&] { std::ofstream(signatureFile, std::ios::binary) << bytes << 'S'; }, false, EFBIG,
       "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(signatureFile);
    fs::remove_all(root + "/pipe");
    c.make();
    std::string signature;
    int error = 0;

    const bool read = tlupdate::readSignatureFile(archive, signature, error);

    EXPECT_EQ(read, c.read) << std::strerror(error);
    if (c.read) {
      EXPECT_EQ(signature, bytes);
    } else {
      EXPECT_EQ(error, c.error) << std::strerror(error);
      EXPECT_EQ(tl::platform::regularFileFailure(error), c.text);
    }
  }
  fs::remove_all(root);
}

}  // namespace
