#pragma once

#include <cstdint>
#include <string>

// The few process facts the content-sharing plug-in asks of the OS, without OS headers.
namespace DXQ {
namespace platform {

// The per-user data folder ($XDG_DATA_HOME, else ~/.local/share) with a final "/"; "" when
// neither is known. The plug-in keeps its own copy of this look-up: it links no common library.
std::string userDataFolder();
// The kernel's id of the calling thread (what `ps -L` shows), stable for the thread's life.
uint64_t currentThreadId();
uint64_t currentProcessId();
// The absolute path of the process's executable; "" when it cannot be read (gone, not ours).
std::string executableOfProcess(uint64_t pid);

}  // namespace platform
}  // namespace DXQ
