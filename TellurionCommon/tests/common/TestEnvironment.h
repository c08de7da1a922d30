#pragma once

#include <string>

// The test process's private company folder: XDG_DATA_HOME points at a fresh temporary folder
// before the first log line, so tests never touch the real user's files.
namespace tltest {
const std::string& dataHome();
std::string companyFolder();  // dataHome() + "/Vantreo/"
std::string makeTempDir(const std::string& tag);
std::string readFile(const std::string& path);
}  // namespace tltest
