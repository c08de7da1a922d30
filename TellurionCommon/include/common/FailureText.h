#pragma once

#include <cstring>
#include <string>

namespace tl {

// "<what>: <the system's text for errorCode>": the detail of a failed system call, as the
// broker's and the clean-up's lines give it. Any thread (strerror's texts are constant here).
inline std::string failureText(const std::string& what, int errorCode) {
  return what + ": " + std::strerror(errorCode);
}

}  // namespace tl
