#pragma once

#include "UniqueFd.h"

#include <memory>
#include <string>
#include <vector>

// A file written under a name of its own beside `path` and put in the place of `path` by one
// rename once whole. A program that holds the file at `path` open (a broker unpacking an earlier
// download) keeps reading the bytes it opened, whatever is written here, and a reader that opens
// `path` finds the earlier file or the whole new one, never a part. One thread; owned through the
// unique_ptr that create() answers.
//
// The file of its own ("<path>.XXXXXX": six letters or digits, readable and writable by the user
// only) exists from create() on, locked by its writer (an open-file-description lock, released
// by the kernel with the writer's last descriptor, a killed writer's included), and its name ends
// with one of these events:
//   - commit(): renamed onto `path`, the lock held through the rename; nothing else remains.
//   - a failed commit() or destruction before commit(): removed under the lock; `path` is as it
//     was.
//   - the process killed before either: the lock goes with the process; the file stays under its
//     own name, which no reader of `path` opens, until the next removeAbandoned(path) removes it.
// removeAbandoned() removes only files of that name that it can lock itself, so never one a
// writer holds (in this process or another). A file made and not yet locked by create() may be
// taken by a removeAbandoned() in between: create() then finds it taken or gone and makes another.
// On a file system that offers no lock (an NFS mount without its lock manager) the file is
// written unlocked, no removeAbandoned() can lock it, and a killed writer's file stays.
class ReplacingFile {
 public:
  // Makes and locks the file beside `path`; nullptr with errno in `errorCode` when it cannot be
  // made, or EISDIR when a folder holds the name `path` (no rename could replace it).
  [[nodiscard]] static std::unique_ptr<ReplacingFile> create(const std::string& path, int& errorCode);
  // Removes every regular file "<path>.XXXXXX" of the form above that no writer holds: one whose
  // writer was killed. Answers the paths it removed; one it cannot open, lock or remove is left.
  static std::vector<std::string> removeAbandoned(const std::string& path);
  // Removes the file unless it was committed.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // The file, open for writing from its start, until commit() or destruction.
  int fd() const { return mFd.get(); }
  // Closes the file (a write that the file system delays fails here, as on a network folder) and
  // renames it onto `path`; false with errno in `errorCode`, the file then removed.
  [[nodiscard]] bool commit(int& errorCode);

 private:
  ReplacingFile(tl::platform::UniqueFd fd, std::string path, std::string ownPath);

  tl::platform::UniqueFd mFd;  // also holds the lock
  const std::string mPath;
  const std::string mOwnPath;
  bool mEnded = false;  // committed, or removed by a failed commit
};
