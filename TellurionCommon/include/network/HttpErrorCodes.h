#pragma once

#include <cstdint>

// The error numbers the reachability probes report to their callers and write to the log, where
// winHttpErrorName names them. They are the numbers of the Windows HTTP service, which callers and
// logs of this system have always spoken, whatever the platform underneath.
namespace httperr {
constexpr uint32_t kNotEnoughMemory = 8;
constexpr uint32_t kInsufficientBuffer = 122;
constexpr uint32_t kTimeout = 12002;
constexpr uint32_t kInternal = 12004;
constexpr uint32_t kInvalidUrl = 12005;
constexpr uint32_t kUnrecognizedScheme = 12006;
constexpr uint32_t kNameNotResolved = 12007;
constexpr uint32_t kLoginFailure = 12015;
constexpr uint32_t kCancelled = 12017;
constexpr uint32_t kIncorrectHandleState = 12019;
constexpr uint32_t kCannotConnect = 12029;
constexpr uint32_t kConnectionError = 12030;
constexpr uint32_t kResendRequest = 12032;
constexpr uint32_t kInvalidServerResponse = 12152;
constexpr uint32_t kRedirectFailed = 12156;
constexpr uint32_t kSecureFailure = 12175;
constexpr uint32_t kHeaderSizeOverflow = 12182;
}  // namespace httperr
