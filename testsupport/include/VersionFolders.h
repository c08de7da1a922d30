#pragma once

#include <string>
#include <vector>

// Installed version folders for the stale-version tests of the broker and the plug-in.
namespace tltest {

enum class VersionKind {
  Plain,  // a folder holding the plug-in file
  InUse,  // the same, its in-use lock held shared as a loaded plug-in holds it
  Link,   // a link to another folder that holds a file of the plug-in's name
};
struct VersionFolder {
  const char* name;
  VersionKind kind;
  bool removed;  // what a clean-up must do with it
};

// Makes each folder in `product` (links point at `outside`). The in-use locks stay held by the
// returned object until it is destroyed.
class VersionFolders {
 public:
  VersionFolders(const std::string& product, const std::vector<VersionFolder>& folders,
                 const std::string& outside);
  ~VersionFolders();
  VersionFolders(const VersionFolders&) = delete;
  VersionFolders& operator=(const VersionFolders&) = delete;

 private:
  std::vector<int> mLocks;
};

}  // namespace tltest
