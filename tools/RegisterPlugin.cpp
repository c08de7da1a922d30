// tl_register_plugin: registers a browser plug-in library the Linux way, standing where
// "regsvr32" stands on the system the plug-ins came from.
//
//   tl_register_plugin [/u] [/s] <absolute path of the plug-in library>
//
// Registering puts a link to the library into the user's NPAPI plug-in folder
// (~/.mozilla/plugins/<library name>), replacing an older link of that name; /u removes the link
// when it points at this library. /s is accepted and changes nothing (nothing is ever shown).
// Exit status 0 on success, 1 with a message on standard error otherwise.
#include "FileSizeLimit.h"
#include "UserFolders.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

int fail(const std::string& message) {
  std::cerr << "tl_register_plugin: " << message << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  tl::platform::letWritesPastTheFileSizeLimitFail();
  bool unregister = false;
  std::string library;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "/u" || arg == "/U") {
      unregister = true;
    } else if (arg == "/s" || arg == "/S") {
      // Silent is the only way this program works.
    } else if (library.empty()) {
      library = arg;
    } else {
      return fail("more than one library given: " + library + ", " + arg);
    }
  }
  if (library.empty()) return fail("usage: tl_register_plugin [/u] [/s] <plug-in library>");
  const fs::path target(library);
  // A relative link target would be read against the plug-in folder, not against our folder.
  if (!target.is_absolute()) return fail("the library path must be absolute: " + library);

  const std::string home = tl::platform::userHome();
  if (home.empty()) return fail("no home folder");
  const fs::path pluginFolder = fs::path(home) / ".mozilla" / "plugins";
  const fs::path link = pluginFolder / target.filename();

  std::error_code ec;
  const fs::file_status linkStatus = fs::symlink_status(link, ec);
  if (unregister) {
    // Only our own link goes: the same name may meanwhile point at another version's library.
    if (fs::is_symlink(linkStatus) && fs::read_symlink(link, ec) == target) {
      if (!fs::remove(link, ec) && ec) return fail("cannot remove " + link.string() + ": " + ec.message());
    }
    return 0;
  }

  if (!fs::is_regular_file(target, ec)) return fail("no such library: " + library);
  fs::create_directories(pluginFolder, ec);
  if (ec) return fail("cannot create " + pluginFolder.string() + ": " + ec.message());
  if (fs::exists(linkStatus)) {
    // A file of the user's own under this name is not ours to replace.
    if (!fs::is_symlink(linkStatus)) return fail(link.string() + " exists and is not a link");
  }
  // Made beside the final name and renamed over it, so the old link is replaced in one step.
  const fs::path staging = pluginFolder / ("." + target.filename().string() + ".new");
  fs::remove(staging, ec);
  fs::create_symlink(target, staging, ec);
  if (ec) return fail("cannot create " + staging.string() + ": " + ec.message());
  fs::rename(staging, link, ec);
  if (ec) {
    fs::remove(staging);
    return fail("cannot create " + link.string() + ": " + ec.message());
  }
  return 0;
}
