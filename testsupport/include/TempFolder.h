#pragma once

#include <string>

namespace tltest {

// A fresh, empty folder "/tmp/tl-<tag>-XXXXXX", removed with everything in it when the object is
// destroyed. Throws std::runtime_error when no folder can be made. Move-only.
class TempFolder {
 public:
  explicit TempFolder(const std::string& tag);
  ~TempFolder();
  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return mPath; }
  // Gives up the folder: the object no longer removes it, and answers its path.
  std::string release();

 private:
  std::string mPath;  // empty once moved from or released
};

// A fresh folder like TempFolder's, removed with everything in it when the test process ends
// (copies of the deliverables and servers' files add up to gigabytes over a few suite runs). A
// forked child (a death test) that ends never removes its parent's folders. Thread-safe.
std::string makeTempDir(const std::string& tag);

}  // namespace tltest
