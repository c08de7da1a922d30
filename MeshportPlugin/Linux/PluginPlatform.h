#pragma once

#include <cstddef>
#include <string>

// The operating-system calls of the call object's start stages. Main thread.
namespace meshport::platform {

// Makes `folder` the place the media SDK is loaded from. The loader opens the SDK by its absolute
// path in that folder (and the SDK finds its own dependencies through its run path), so what can
// fail here is the folder itself: false, with errno in `errorCode`, when it cannot be opened as a
// directory (missing, a file of that name, no rights).
[[nodiscard]] bool setLibrarySearchFolder(const std::string& folder, int& errorCode);

// The current user's account name from the password database; empty when it cannot be read.
// At most kMaxAccountNameBytes bytes.
std::string accountName();
constexpr std::size_t kMaxAccountNameBytes = 512;  // what the account look-up may fill

}  // namespace meshport::platform
