#pragma once

#include <string>

#include "UniqueFd.h"

// A proxy script's local copy under a name that no earlier lookup or other program used:
// "<basePath>.XXXXXX", created exclusively (O_EXCL, mode 0600) and removed by the destructor.
// A stale or foreign file at basePath is never read.
class FreshScriptFile {
 public:
  explicit FreshScriptFile(const std::string& basePath);
  ~FreshScriptFile();
  FreshScriptFile(const FreshScriptFile&) = delete;
  FreshScriptFile& operator=(const FreshScriptFile&) = delete;

  // False when the file could not be created; error() tells why.
  bool valid() const { return !mPath.empty(); }
  const std::string& path() const { return mPath; }
  const std::string& error() const { return mError; }

  // Writes the whole script; false (with error()) on a short or failed write.
  [[nodiscard]] bool write(const std::string& content);

 private:
  std::string mPath;
  std::string mError;
  tl::platform::UniqueFd mFd;
};
