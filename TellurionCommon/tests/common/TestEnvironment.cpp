#include "TestEnvironment.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tltest {

std::string makeTempDir(const std::string& tag) {
  std::string pattern = "/tmp/tl-" + tag + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

const std::string& dataHome() {
  static const std::string home = [] {
    std::string dir = makeTempDir("xdg");
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    return dir;
  }();
  return home;
}

std::string companyFolder() { return dataHome() + "/Vantreo/"; }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {
// Runs before main, so the variables are set before anything logs.
const bool kInitialised = (dataHome(), true);
}  // namespace

}  // namespace tltest
