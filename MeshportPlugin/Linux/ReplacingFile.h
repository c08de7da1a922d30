#pragma once

#include "UniqueFd.h"

#include <memory>
#include <string>

// A file written under a name of its own beside `path` and put in the place of `path` by one
// rename once whole. A program that holds the file at `path` open (a broker unpacking an earlier
// download) keeps reading the bytes it opened, whatever is written here, and a reader that opens
// `path` finds the earlier file or the whole new one, never a part. One thread; owned through the
// unique_ptr that create() answers.
//
// The file of its own ("<path>.XXXXXX", readable and writable by the user only) exists from
// create() on, and its name ends with one of these events:
//   - commit(): renamed onto `path`; nothing else remains.
//   - a failed commit() or destruction before commit(): removed; `path` is as it was.
//   - the process killed before either: it stays under its own name, which no reader of `path`
//     opens.
class ReplacingFile {
 public:
  // Makes the file beside `path`; nullptr with errno in `errorCode` when it cannot be made, or
  // EISDIR when a folder holds the name `path` (no rename could replace it).
  [[nodiscard]] static std::unique_ptr<ReplacingFile> create(const std::string& path, int& errorCode);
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

  tl::platform::UniqueFd mFd;
  const std::string mPath;
  const std::string mOwnPath;
  bool mCommitted = false;
};
