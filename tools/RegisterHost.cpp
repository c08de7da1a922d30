// tl_register_host: registers a native-messaging host the Linux way, standing where
// "REG ADD" of the host's registry key stands on the system the plug-ins came from.
//
//   tl_register_host ADD "HKCU\Software\Google\Chrome\NativeMessagingHosts\<name>"
//                    /ve /t REG_SZ /d <manifest> /f
//
// Reads the manifest, makes its "path" absolute (a relative one is taken from the manifest's
// folder, as the browsers on the original system do) and writes it as <name>.json into the
// NativeMessagingHosts folders of Chromium and Google Chrome ($XDG_CONFIG_HOME, else ~/.config),
// where those browsers look for it on Linux. Exit status 0 on success, 1 with a message on
// standard error otherwise.
#include "FileSizeLimit.h"
#include "ProcessId.h"
#include "UserFolders.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char* kKeyPrefix = "HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts\\";
constexpr const char* kBrowserFolders[] = {"chromium", "google-chrome"};
// A manifest is a few hundred bytes; anything far larger is not one.
constexpr std::uintmax_t kMaxManifestBytes = 1u << 20;

int fail(const std::string& message) {
  std::cerr << "tl_register_host: " << message << std::endl;
  return 1;
}

// The browsers' rule for host names: lower-case letters, digits, "_" and ".", the dots
// separating non-empty parts.
bool isValidHostName(const std::string& name) {
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  if (name.find("..") != std::string::npos) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.')) return false;
  }
  return true;
}

bool writeAtomically(const fs::path& path, const std::string& text, std::string& error) {
  const fs::path staging = path.string() + ".new-" + std::to_string(tltools::processId());
  {
    std::ofstream out(staging, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      error = "cannot write " + staging.string();
      return false;
    }
  }
  std::error_code ec;
  fs::rename(staging, path, ec);
  if (ec) {
    fs::remove(staging, ec);
    error = "cannot write " + path.string() + ": " + ec.message();
    return false;
  }
  return true;
}

int registerHost(int argc, char** argv) {
  const char* usage =
      "usage: tl_register_host ADD \"HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts\\<name>\" "
      "/ve /t REG_SZ /d <manifest> /f";
  if (argc < 3 || std::string(argv[1]) != "ADD") return fail(usage);
  const std::string key = argv[2];
  const std::string prefix = kKeyPrefix;
  if (key.compare(0, prefix.size(), prefix) != 0) return fail("not a native-messaging host key: " + key);
  const std::string hostName = key.substr(prefix.size());
  if (!isValidHostName(hostName)) return fail("not a valid host name: " + hostName);

  std::string manifestPath;
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "/ve" || arg == "/f") continue;
    if (arg == "/t" && i + 1 < argc) {
      if (std::string(argv[++i]) != "REG_SZ") return fail("only REG_SZ values are registered");
    } else if (arg == "/d" && i + 1 < argc) {
      manifestPath = argv[++i];
    } else {
      return fail(std::string("unexpected argument: ") + arg + "\n" + usage);
    }
  }
  if (manifestPath.empty()) return fail(usage);
  const fs::path manifestFile = fs::absolute(manifestPath);

  std::error_code ec;
  const std::uintmax_t size = fs::file_size(manifestFile, ec);
  if (ec) return fail("cannot read " + manifestFile.string() + ": " + ec.message());
  if (size > kMaxManifestBytes) return fail(manifestFile.string() + " is too large for a manifest");
  std::ifstream in(manifestFile, std::ios::binary);
  Json::Value manifest;
  Json::CharReaderBuilder reader;
  std::string parseErrors;
  bool parsed = false;
  try {
    parsed = in && Json::parseFromStream(reader, in, &manifest, &parseErrors);
  } catch (const Json::Exception& e) {
    // The reader throws, rather than reports, input nested deeper than it allows.
    parseErrors = e.what();
  }
  if (!parsed || !manifest.isObject()) {
    return fail("not a manifest: " + manifestFile.string() + " " + parseErrors);
  }
  if (manifest.isMember("name")) {
    // Read as text only once it is one: the manifest comes with the update archive.
    const Json::Value& named = manifest["name"];
    if (!named.isString()) return fail("the manifest's host name is not a text: " + manifestFile.string());
    if (named.asString() != hostName) {
      return fail("the manifest names the host \"" + named.asString() + "\", not \"" + hostName + "\"");
    }
  }
  manifest["name"] = hostName;
  if (!manifest["path"].isString() || manifest["path"].asString().empty()) {
    return fail("the manifest has no host path: " + manifestFile.string());
  }
  fs::path hostPath = manifest["path"].asString();
  // Linux browsers require an absolute path; the original system read it from the manifest's
  // folder.
  if (hostPath.is_relative()) hostPath = manifestFile.parent_path() / hostPath;
  manifest["path"] = hostPath.lexically_normal().string();

  const std::string config = tl::platform::userConfigHome();
  if (config.empty()) return fail("no home folder");
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "  ";
  writer["emitUTF8"] = true;
  const std::string text = Json::writeString(writer, manifest) + "\n";
  for (const char* browser : kBrowserFolders) {
    const fs::path folder = fs::path(config) / browser / "NativeMessagingHosts";
    fs::create_directories(folder, ec);
    if (ec) return fail("cannot create " + folder.string() + ": " + ec.message());
    std::string error;
    if (!writeAtomically(folder / (hostName + ".json"), text, error)) return fail(error);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tl::platform::letWritesPastTheFileSizeLimitFail();
  // The launcher reads only the exit status: whatever goes wrong must end as a refusal with a
  // message, never as an abort.
  try {
    return registerHost(argc, argv);
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unexpected failure");
  }
}
