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
  // Mounts `folder` over itself; on failure `problem()` says why. Without `hardRemove` (libfuse's
  // default, and what NFS's "silly rename" does too) a file removed while some process holds it
  // open stays as a hidden ".fuse_hidden*" file in its folder until its last close, and that
  // folder cannot be removed meanwhile.
  explicit FlaglessMount(const std::string& folder, bool hardRemove = true);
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
