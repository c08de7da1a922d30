/*
 * Makes and uses an Ed25519 key pair for update signatures by running the openssl command line.
 * installUpdateKey copies the public key into a version folder's res directory. signArchive signs
 * the archive's SHA-256 digest followed by the version text. signWholeArchive signs the archive
 * bytes themselves.
 */
#include "UpdateKeys.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace tltest {
namespace {
void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProgramResult result = runProgram(argv, {}, 2);
  // ASSERT_EQ in a void function returns from openssl only. The caller goes on to its next command
  // after a failure is recorded.
  ASSERT_EQ(result.exitStatus, 0) << result.captured;
}
}  // namespace

UpdateKey makeUpdateKey(const std::string& folder) {
  UpdateKey key{folder + "/update-private.pem", folder + "/update-public.pem"};
  fs::create_directories(folder);
  openssl({"genpkey", "-algorithm", "ed25519", "-out", key.privateKey});
  openssl({"pkey", "-in", key.privateKey, "-pubout", "-out", key.publicKey});
  return key;
}

void installUpdateKey(const UpdateKey& key, const std::string& versionFolder) {
  fs::create_directories(fs::path(versionFolder) / "res");
  fs::copy_file(key.publicKey, fs::path(versionFolder) / "res" / "update-key.pem",
                fs::copy_options::overwrite_existing);
}

void signArchive(const UpdateKey& key, const std::string& archive, const std::string& version,
                 std::string signature) {
  // An empty signature path defaults to the archive path plus ".sig". The digest message is
  // written next to it and removed at the end.
  if (signature.empty()) signature = archive + ".sig";
  const std::string message = signature + ".message";
  openssl({"dgst", "-sha256", "-binary", "-out", message, archive});
  // The version is appended to the 32-byte binary digest, so the signature binds the archive to
  // that version.
  std::ofstream(message, std::ios::binary | std::ios::app) << version;
  openssl({"pkeyutl", "-sign", "-rawin", "-inkey", key.privateKey, "-in", message, "-out", signature});
  fs::remove(message);
}

void signWholeArchive(const UpdateKey& key, const std::string& archive) {
  openssl({"pkeyutl", "-sign", "-rawin", "-inkey", key.privateKey, "-in", archive, "-out", archive + ".sig"});
}

}  // namespace tltest
