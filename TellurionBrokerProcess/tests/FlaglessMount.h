#pragma once

#include <string>

namespace brokertest {

// A folder mounted over itself with bindfs, a FUSE file system that passes no rename flags
// (renameat2 with RENAME_NOREPLACE or RENAME_EXCHANGE fails with EINVAL), as NFS and many FUSE
// file systems do. The mount lives in a mount namespace of the test process's own (made here, so
// the process must be single-threaded and root), which every program it starts afterwards shares
// and no other process sees. The destructor unmounts it, which ends bindfs.
class FlaglessMount {
 public:
  // Mounts `folder` over itself; on failure `problem()` says why.
  explicit FlaglessMount(const std::string& folder);
  ~FlaglessMount();
  FlaglessMount(const FlaglessMount&) = delete;
  FlaglessMount& operator=(const FlaglessMount&) = delete;

  // Empty when mounted and seen to refuse both rename flags.
  const std::string& problem() const { return mProblem; }

 private:
  std::string mFolder;
  std::string mProblem;
  bool mMounted = false;
};

}  // namespace brokertest
