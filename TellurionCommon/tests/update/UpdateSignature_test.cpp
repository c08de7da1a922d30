// The update key as the signature check reads it: real key files, links, a pipe and a folder.
#include "ArchiveDigest.h"
#include "TestEnvironment.h"
#include "UpdateKeys.h"
#include "UpdateSignature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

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

}  // namespace
