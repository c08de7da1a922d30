#pragma once

// The broker's outcomes. The launcher reads them as the process exit status; inside the broker
// (functions, logs) they keep these values, and only main() narrows them to the 8 bits that a
// Linux exit status carries (1016..1022 arrive as 248..254, -1 as 255).
namespace broker {

constexpr int kSuccess = 0;
constexpr int kCannotCreateVersionFolder = 1016;
constexpr int kCannotOpenArchive = 1017;  // also any failed or refused extraction
constexpr int kSourceNotAFolder = 1018;
constexpr int kCopyOrMoveFailed = 1019;
constexpr int kParseFailure = 1020;
constexpr int kEmptyParameter = 1021;
constexpr int kCleanupDeleteFailed = 1022;
constexpr int kCannotEnterFolder = -1;

// The exit status that carries `code` out of the process.
constexpr int exitStatusFor(int code) { return static_cast<unsigned char>(code); }

}  // namespace broker
