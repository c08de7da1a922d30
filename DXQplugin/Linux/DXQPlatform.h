#pragma once

#include <cstdint>
#include <string>

// The few process facts the content-sharing plug-in asks of the OS, without OS headers.
namespace DXQ {
namespace platform {

uint64_t currentProcessId();
// The absolute path of the process's executable; "" when it cannot be read (gone, not ours).
std::string executableOfProcess(uint64_t pid);

}  // namespace platform
}  // namespace DXQ
