#include "SharingLogs.h"

#include "TestEnvironment.h"
#include "WaitUntil.h"

#include <filesystem>
#include <set>
#include <system_error>

namespace dxqpage {

std::string sharingLogs() {
  // "WQF-<time>.log": the names sort as the files were made. Before the plug-in's first page the
  // company folder does not exist yet: no logs.
  std::set<std::string> names;
  std::error_code noFolder;
  for (const auto& entry : std::filesystem::directory_iterator(tltest::companyFolder(), noFolder)) {
    if (entry.path().filename().string().rfind("WQF-", 0) == 0) names.insert(entry.path().string());
  }
  std::string logs;
  for (const std::string& name : names) logs += tltest::readLog(name);
  return logs;
}

bool waitForLog(const std::string& text, size_t from) {
  return tltest::waitUntil(
      [&] {
        const std::string logs = sharingLogs();
        return logs.size() > from && logs.find(text, from) != std::string::npos;
      },
      kPatience);
}

size_t countInLogs(const std::string& text, size_t from) {
  const std::string logs = sharingLogs();
  size_t count = 0;
  for (size_t at = logs.find(text, from); at != std::string::npos; at = logs.find(text, at + text.size())) ++count;
  return count;
}

}  // namespace dxqpage
