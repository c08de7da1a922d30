#include "TempFolder.h"

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace tltest {

namespace {

void removeFolder(const std::string& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// The folders of makeTempDir, removed when the process that made them ends.
class ProcessFolders {
 public:
  static ProcessFolders& instance() {
    static ProcessFolders folders;
    return folders;
  }
  void add(std::string folder) {
    std::lock_guard<std::mutex> lock(mMutex);
    mFolders.push_back(std::move(folder));
  }
  ~ProcessFolders() {
    // A forked child inherits this object; its exit must leave the parent's folders alone.
    if (::getpid() != mOwner) return;
    for (const std::string& folder : mFolders) removeFolder(folder);
  }

 private:
  ProcessFolders() = default;
  const pid_t mOwner = ::getpid();
  std::mutex mMutex;
  std::vector<std::string> mFolders;  // guarded by mMutex
};

}  // namespace

TempFolder::TempFolder(const std::string& tag) : mPath("/tmp/tl-" + tag + "-XXXXXX") {
  if (::mkdtemp(mPath.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + mPath);
}

TempFolder::~TempFolder() {
  if (!mPath.empty()) removeFolder(mPath);
}

TempFolder::TempFolder(TempFolder&& other) noexcept : mPath(std::exchange(other.mPath, {})) {}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  if (this != &other) {
    if (!mPath.empty()) removeFolder(mPath);
    mPath = std::exchange(other.mPath, {});
  }
  return *this;
}

std::string TempFolder::release() { return std::exchange(mPath, {}); }

std::string makeTempDir(const std::string& tag) {
  // The registry is made before the folder's owner lets go, so it outlives every folder it holds.
  ProcessFolders& folders = ProcessFolders::instance();
  std::string folder = TempFolder(tag).release();
  folders.add(folder);
  return folder;
}

}  // namespace tltest
