#pragma once

#include <string>

// Renames of whole folders in one step each, so that no one ever sees a folder half-moved.
namespace broker::platform {

// Moves `from` to `to` when nothing has the name `to`; false with errno in `errorCode` otherwise
// (EEXIST when something has it).
[[nodiscard]] bool renameNoReplace(const std::string& from, const std::string& to, int& errorCode);

// Swaps two existing folders: afterwards each name holds what the other held, and at no moment is
// either name missing or holding a mix. False with errno in `errorCode` (EINVAL on a file system
// that cannot swap); nothing has changed then.
[[nodiscard]] bool exchangeFolders(const std::string& first, const std::string& second, int& errorCode);

}  // namespace broker::platform
